/*
 * Filters diagnostic messages by level, formats each as one line and passes it to an installed
 * writer or to standard error. The level is an atomic read without the mutex, so a dropped message
 * costs little; the mutex guards the writer and the output. All three are function-local statics
 * created on first use, so code running during static initialisation can log too.
 */
#include "common/diag_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "common/clock.h"

namespace trelvo::common {

namespace {

DiagLevel initialLevel() {
  DiagLevel level = DiagLevel::Info;
  if (const char* env = std::getenv("TRELVO_LOG_LEVEL"); env != nullptr) {
    // An unknown value leaves level untouched, so Info stands.
    parseDiagLevel(env, level);
  }
  return level;
}

std::atomic<int>& levelStore() {
  // The environment is read once, on the first use of the level; later changes to the variable
  // have no effect.
  static std::atomic<int> level{static_cast<int>(initialLevel())};
  return level;
}

std::mutex& writerMutex() {
  static std::mutex m;
  return m;
}

DiagWriter& writerSlot() {
  static DiagWriter w;
  return w;
}

const char* levelName(DiagLevel level) {
  switch (level) {
    case DiagLevel::Debug:
      return "DEBUG";
    case DiagLevel::Info:
      return "INFO ";
    case DiagLevel::Warn:
      return "WARN ";
    case DiagLevel::Error:
      return "ERROR";
    case DiagLevel::Off:
      break;
  }
  return "OFF  ";
}

std::string utcStamp() {
  using namespace std::chrono;
  // One reading supplies both seconds and milliseconds, so the two cannot disagree across a
  // second's boundary.
  const auto now = clock().now();
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

}  // namespace

void setDiagLevel(DiagLevel level) {
  levelStore().store(static_cast<int>(level));
}
DiagLevel diagLevel() {
  return static_cast<DiagLevel>(levelStore().load());
}
bool diagEnabled(DiagLevel level) {
  // Off is excluded by name: with the threshold at Off, the comparison alone would let an Off
  // message through.
  return level != DiagLevel::Off && static_cast<int>(level) >= levelStore().load();
}

bool parseDiagLevel(std::string_view text, DiagLevel& out) {
  std::string t;
  for (char c : text) t.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (t == "debug")
    out = DiagLevel::Debug;
  else if (t == "info")
    out = DiagLevel::Info;
  else if (t == "warn" || t == "warning")
    out = DiagLevel::Warn;
  else if (t == "error")
    out = DiagLevel::Error;
  else if (t == "off")
    out = DiagLevel::Off;
  else
    return false;
  return true;
}

void diag(DiagLevel level, std::string_view component, std::string_view message) {
  if (!diagEnabled(level)) return;
  std::string line = utcStamp();
  line += ' ';
  line += levelName(level);
  line += ' ';
  line += component;
  line += ": ";
  for (char c : message) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  // Taken only once the line is built, and held while the writer runs. The mutex is not recursive,
  // so a writer must not call diag or setDiagWriter.
  std::lock_guard lock(writerMutex());
  if (writerSlot()) {
    // The writer gets the line without a line break, which is added only for standard error.
    writerSlot()(line);
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void diagCurrentException(std::string_view component, std::string_view where) noexcept {
  try {
    std::string text(where);
    try {
      // Rethrows the exception being handled to learn its type; with none active this would
      // terminate the process.
      throw;
    } catch (const std::exception& e) {
      text += ": ";
      text += e.what();
    } catch (...) {
      text += ": unknown exception";
    }
    diag(DiagLevel::Error, component, text);
  } catch (...) {
    // Logging must never turn a handled error into a new one.
  }
}

DiagWriter setDiagWriter(DiagWriter writer) {
  // Since writers run under this lock, the previous one is no longer running when this returns.
  std::lock_guard lock(writerMutex());
  DiagWriter previous = std::move(writerSlot());
  writerSlot() = std::move(writer);
  return previous;
}

}  // namespace trelvo::common
