#pragma once
// The process-wide transaction log ("Monitoragem"): lines are kept only while
// the switch is on, stamped when the caller produces them. At most maxLines()
// are kept, the oldest dropped first, so a long day cannot fill the memory.
// Safe from any thread; each thread's lines stay in the order it wrote them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/regional.h"

namespace trelvo::common {

inline constexpr std::size_t kDefaultLogMaxLines = 20'000;

class LogSink {
 public:
  using Listener = std::function<void(const std::string& line)>;

  // Lines numbered from the first ever kept: `first` is the number of the
  // first line returned, `oldest` the number of the oldest line still kept.
  struct Lines {
    std::size_t oldest = 0;
    std::size_t first = 0;
    std::vector<std::string> lines;
  };

  explicit LogSink(RegionalSettings regional = {});

  // Drops the oldest lines beyond n at once and from then on (n >= 1).
  void setMaxLines(std::size_t n);
  std::size_t maxLines() const;

  void setEnabled(bool on);
  bool enabled() const;

  // Appends "dd/mm/yyyy hh:mm:ss:zzz: " + msg when enabled; drops it otherwise.
  void Monitoragem(std::string_view msg);

  // Formats the stamp for a given local time (exposed for tests).
  std::string stamp(std::chrono::system_clock::time_point when) const;

  // A consistent copy of every line present at this moment.
  std::vector<std::string> snapshot() const;
  // The lines kept from number `next` on, at most `max` of them; a reader
  // that remembers where it stopped reads each line once, and learns which
  // lines were dropped.
  Lines linesSince(std::size_t next, std::size_t max = SIZE_MAX) const;
  // Lines kept now.
  std::size_t lineCount() const;
  // The number the next line will have.
  std::size_t nextLine() const;

  // While alive, collects the numbers of the lines its thread writes, as
  // runs of consecutive numbers (at most kMaxRuns, later lines dropped), so
  // a call's own lines can be found among those of calls beside it.
  class LineTrace {
   public:
    static constexpr std::size_t kMaxRuns = 64;
    using Run = std::pair<std::size_t, std::size_t>;  // first, last

    LineTrace();
    ~LineTrace();
    LineTrace(const LineTrace&) = delete;
    LineTrace& operator=(const LineTrace&) = delete;

    const std::vector<Run>& runs() const { return runs_; }
    void note(std::size_t number);

   private:
    LineTrace* outer_;
    std::vector<Run> runs_;
  };

  // Listeners are told of each new line on the producing thread, under the
  // sink's ordering (a window queues the line to its own thread). Returns an id.
  std::size_t subscribe(Listener l);
  void unsubscribe(std::size_t id);

 private:
  void trim();  // under mutex_

  RegionalSettings regional_;
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::size_t maxLines_ = kDefaultLogMaxLines;
  std::size_t dropped_ = 0;  // number of lines_.front()
  std::deque<std::string> lines_;
  std::vector<std::pair<std::size_t, Listener>> listeners_;
  std::size_t nextListenerId_ = 1;
};

// The one sink of the process; everything that logs reaches it here.
LogSink& logSink();

}  // namespace trelvo::common
