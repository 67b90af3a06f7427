#pragma once
// The process-wide transaction log ("Monitoragem"): lines are kept only while
// the switch is on, stamped when the caller produces them, never trimmed.
// Safe from any thread; each thread's lines stay in the order it wrote them.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/regional.h"

namespace trelvo::common {

class LogSink {
 public:
  using Listener = std::function<void(const std::string& line)>;

  explicit LogSink(RegionalSettings regional = {});

  void setEnabled(bool on);
  bool enabled() const;

  // Appends "dd/mm/yyyy hh:mm:ss:zzz: " + msg when enabled; drops it otherwise.
  void Monitoragem(std::string_view msg);

  // Formats the stamp for a given local time (exposed for tests).
  std::string stamp(std::chrono::system_clock::time_point when) const;

  // A consistent copy of every line present at this moment.
  std::vector<std::string> snapshot() const;
  // The lines from index `first` on (none when first >= lineCount()). The
  // log only grows, so a reader that remembers its count reads each line once.
  std::vector<std::string> linesFrom(std::size_t first) const;
  std::size_t lineCount() const;

  // Listeners are told of each new line on the producing thread, under the
  // sink's ordering (a window queues the line to its own thread). Returns an id.
  std::size_t subscribe(Listener l);
  void unsubscribe(std::size_t id);

 private:
  RegionalSettings regional_;
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::vector<std::string> lines_;
  std::vector<std::pair<std::size_t, Listener>> listeners_;
  std::size_t nextListenerId_ = 1;
};

// The one sink of the process; everything that logs reaches it here.
LogSink& logSink();

}  // namespace trelvo::common
