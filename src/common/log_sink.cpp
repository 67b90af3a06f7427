/*
 * Keeps stamped log lines in a queue under one mutex and numbers them without gaps: a line's
 * number is dropped_ plus its index, so it stays the same when older lines fall off the front.
 * Monitoragem stamps, stores, notes the number in the thread's trace, trims, then tells the
 * listeners. Readers copy lines out, all of them or from a number they remember.
 */
#include "common/log_sink.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/clock.h"
#include "common/diag_log.h"

namespace trelvo::common {

namespace {
// Innermost trace alive on this thread. Only it is told of a line, so an outer trace misses lines
// written while a nested one lives.
thread_local LogSink::LineTrace* tCurrentTrace = nullptr;
}  // namespace

LogSink::LineTrace::LineTrace() : outer_(tCurrentTrace) {
  tCurrentTrace = this;
}

// Traces must end in reverse order of their start, on the thread that made them, or the wrong
// pointer is restored.
LogSink::LineTrace::~LineTrace() {
  tCurrentTrace = outer_;
}

// Numbers 7, 8, 12 end as the runs (7,8) and (12,12). Once kMaxRuns is reached, a number that
// follows the last run still extends it.
void LogSink::LineTrace::note(std::size_t number) {
  if (!runs_.empty() && runs_.back().second + 1 == number) {
    runs_.back().second = number;
  } else if (runs_.size() < kMaxRuns) {
    runs_.emplace_back(number, number);
  }
}

LogSink::LogSink(RegionalSettings regional) : regional_(std::move(regional)) {}

void LogSink::setEnabled(bool on) {
  std::lock_guard lock(mutex_);
  enabled_ = on;
}

void LogSink::setMaxLines(std::size_t n) {
  std::lock_guard lock(mutex_);
  maxLines_ = std::max<std::size_t>(1, n);
  trim();
}

std::size_t LogSink::maxLines() const {
  std::lock_guard lock(mutex_);
  return maxLines_;
}

void LogSink::trim() {
  while (lines_.size() > maxLines_) {
    lines_.pop_front();
    ++dropped_;
  }
}

bool LogSink::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

std::string LogSink::stamp(std::chrono::system_clock::time_point when) const {
  using namespace std::chrono;
  const auto ms = time_point_cast<milliseconds>(when).time_since_epoch().count();
  // Floor division, so instants before the epoch keep a positive remainder.
  const auto secs = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  // For -1 ms, secs is -1 and millis is -1 + 1000 = 999.
  const int millis = static_cast<int>(ms - secs * 1000);
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  const char d = regional_.dateSeparator;
  const char h = regional_.timeSeparator;
  std::snprintf(buf, sizeof buf, "%02d%c%02d%c%04d %02d%c%02d%c%02d%c%03d", tm.tm_mday, d,
                tm.tm_mon + 1, d, tm.tm_year + 1900, tm.tm_hour, h, tm.tm_min, h, tm.tm_sec, h,
                millis);
  return buf;
}

void LogSink::Monitoragem(std::string_view msg) {
  if (!enabled()) return;  // cheap early out; checked again under the lock
  std::string line = stamp(clock().now());
  line += ": ";
  line += msg;
  std::lock_guard lock(mutex_);
  if (!enabled_) return;
  lines_.push_back(line);
  if (tCurrentTrace) tCurrentTrace->note(dropped_ + lines_.size() - 1);
  trim();
  // Runs with mutex_ held, so listeners get lines in number order and must not call a method that
  // locks this sink.
  for (const auto& [id, listener] : listeners_) {
    try {
      listener(line);
    } catch (...) {
      diagCurrentException("log", "log listener");
      // A failing listener must not break the caller's request.
    }
  }
}

std::vector<std::string> LogSink::snapshot() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

LogSink::Lines LogSink::linesSince(std::size_t next, std::size_t max) const {
  std::lock_guard lock(mutex_);
  Lines out;
  out.oldest = dropped_;
  out.first = std::max(next, dropped_);
  const std::size_t end = dropped_ + lines_.size();
  if (out.first < end) {
    const auto from = lines_.begin() + static_cast<std::ptrdiff_t>(out.first - dropped_);
    const auto count = static_cast<std::ptrdiff_t>(std::min(max, end - out.first));
    out.lines.assign(from, from + count);
  } else {
    out.first = end;
  }
  return out;
}

std::size_t LogSink::lineCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::size_t LogSink::nextLine() const {
  std::lock_guard lock(mutex_);
  return dropped_ + lines_.size();
}

std::size_t LogSink::subscribe(Listener l) {
  std::lock_guard lock(mutex_);
  const std::size_t id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(l));
  return id;
}

// Waits for a delivery in progress, which holds mutex_; after the return the listener is not
// called again.
void LogSink::unsubscribe(std::size_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [id](const auto& p) { return p.first == id; }),
                   listeners_.end());
}

LogSink& logSink() {
  static LogSink sink(regional());
  return sink;
}

}  // namespace trelvo::common
