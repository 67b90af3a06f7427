#pragma once
// The diagnostic log for operators: one line per event on standard error,
//   2026-12-13T17:02:00.123Z WARN  db: pool exhausted after 30 s (key=...)
// separate from the transaction log (Monitoragem and the log documents).
// Never pass a secret to it: callers log names, kinds and codes, not
// passwords, tokens or connection strings.

#include <functional>
#include <string>
#include <string_view>

namespace trelvo::common {

enum class DiagLevel { Debug = 0, Info = 1, Warn = 2, Error = 3, Off = 4 };

// Lines below this level are dropped (default Info; TRELVO_LOG_LEVEL=debug|
// info|warn|error|off in the environment sets it at start-up).
void setDiagLevel(DiagLevel level);
DiagLevel diagLevel();
bool diagEnabled(DiagLevel level);
// Parses "debug", "info", "warn", "error", "off" (any case); false if unknown.
bool parseDiagLevel(std::string_view text, DiagLevel& out);

// Writes one line: stamp, level, component, message. Thread-safe; line
// breaks inside the message are replaced so that one event stays one line.
void diag(DiagLevel level, std::string_view component, std::string_view message);

inline void diagDebug(std::string_view c, std::string_view m) {
  diag(DiagLevel::Debug, c, m);
}
inline void diagInfo(std::string_view c, std::string_view m) {
  diag(DiagLevel::Info, c, m);
}
inline void diagWarn(std::string_view c, std::string_view m) {
  diag(DiagLevel::Warn, c, m);
}
inline void diagError(std::string_view c, std::string_view m) {
  diag(DiagLevel::Error, c, m);
}

// Logs, at Error, the exception being handled (call it inside a catch
// block): "<where>: <what()>", or "<where>: unknown exception".
void diagCurrentException(std::string_view component, std::string_view where) noexcept;

// Tests capture lines here instead of standard error; an empty function
// restores standard error. Returns the previous writer.
using DiagWriter = std::function<void(const std::string& line)>;
DiagWriter setDiagWriter(DiagWriter writer);

}  // namespace trelvo::common
