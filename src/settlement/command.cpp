/*
 * Runs the operator's list and retry commands against the settlement queue file. The form of the
 * arguments is checked first; then the file is found through the settings and opened as a
 * non-owner, so the command works beside a running server. Results go to `out`, usage and errors
 * to `err`.
 */
#include "settlement/command.h"

#include <ctime>
#include <filesystem>
#include <iomanip>

#include "common/clock.h"
#include "settlement/job_queue.h"
#include "settlement/settings.h"

namespace trelvo::settlement {

namespace {

// The listing stops after this many jobs; the queue returns the newest ids first.
constexpr std::size_t kListLimit = 200;

// Local time, 19 characters such as "31/12/2025 23:59:59", which fits the 21-wide column.
std::string stamp(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tm);
  return buf;
}

// A null result has two meanings that only `ok` tells apart: an empty word means no filter (true),
// an unknown word is a usage error (false).
std::optional<JobState> stateFilter(const std::string& word, bool& ok) {
  ok = true;
  for (JobState s : {JobState::Pending, JobState::Running, JobState::Done, JobState::Failed}) {
    if (word == jobStateName(s)) return s;
  }
  ok = word.empty();
  return std::nullopt;
}

}  // namespace

void settlementUsage(std::ostream& os) {
  os << "       trelvo-checkout settlement list [failed|pending|running|done]\n"
        "       trelvo-checkout settlement retry JOB|all-failed\n";
}

int runSettlementCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         const std::string& configPath) {
  const bool list = !args.empty() && args[0] == "list" && args.size() <= 2;
  const bool retry = args.size() == 2 && args[0] == "retry";
  if (!list && !retry) {
    err << "usage:\n";
    settlementUsage(err);
    return 2;
  }
  bool filterOk = true;
  const auto filter = list ? stateFilter(args.size() == 2 ? args[1] : "", filterOk) : std::nullopt;
  if (!filterOk) {
    err << "usage:\n";
    settlementUsage(err);
    return 2;
  }
  const SettlementSettings settings = readSettlementSettings(configPath);
  // Tested before opening, because JobQueue would create a missing file and a wrong path would
  // look like an empty queue.
  if (!std::filesystem::exists(settings.queueFile)) {
    err << "no settlement queue at " << settings.queueFile.string() << "\n";
    return 1;
  }
  try {
    JobQueue queue(settings.queueFile, false);
    if (list) {
      out << std::left << std::setw(8) << "JOB" << std::setw(16) << "KIND" << std::setw(38)
          << "ORDER" << std::setw(9) << "STATE" << std::setw(6) << "TRIES" << std::setw(21)
          << "NEXT/LAST"
          << "LAST FAILURE\n";
      for (const Job& j : queue.list(filter, kListLimit)) {
        // The time shown is when a pending job is due, and for other states when the job last
        // changed.
        out << std::left << std::setw(8) << j.id << std::setw(16) << jobKindName(j.kind)
            << std::setw(38) << j.orderKey << std::setw(9) << jobStateName(j.state) << std::setw(6)
            << j.attempts << std::setw(21)
            << stamp(j.state == JobState::Pending ? j.nextAt : j.updatedAt) << j.lastFailure
            << "\n";
      }
      return 0;
    }
    const auto now = common::clock().now();
    if (args[1] == "all-failed") {
      out << queue.retryAllFailed(now) << " failed job(s) pending again\n";
      return 0;
    }
    std::int64_t id = 0;
    try {
      std::size_t used = 0;
      id = std::stoll(args[1], &used);
      // stoll stops at the first character that is no digit: "12x" gives 12 with 2 of 3 characters
      // used, and is refused here.
      if (used != args[1].size()) throw std::invalid_argument("id");
    } catch (const std::exception&) {
      err << "not a job number: " << args[1] << "\n";
      return 2;
    }
    // Zero covers both an unknown id and a job in another state.
    if (queue.retry(id, now) == 0) {
      err << "job " << id << " is not a failed job\n";
      return 1;
    }
    out << "job " << id << " pending again\n";
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}

}  // namespace trelvo::settlement
