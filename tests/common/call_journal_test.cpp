// The intake call journal: the last calls and their search, the per-10 s
// counts of the last 15 minutes with their quantiles, and the transaction
// log lines of each call among the lines of calls beside it.

#include "common/call_journal.h"

#include <gtest/gtest.h>

#include <thread>

namespace trelvo::common {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Checks the journal with made-up start times, so that no test waits for a window to pass. The
// first three tests fill a journal of their own through call() and read it back by rates(),
// recent() and find(). The last one writes to the shared log sink from two threads and compares
// the line numbers that each thread's trace collected.
const system_clock::time_point kT0{seconds(1'800'000'000)};  // a bucket start

CallRecord call(system_clock::time_point at, IntakeOperation op, CallOutcome outcome, double secs,
                std::string id = "X") {
  CallRecord c;
  c.at = at;
  c.operation = op;
  c.outcome = outcome;
  c.seconds = secs;
  c.identifier = std::move(id);
  return c;
}

TEST(CallJournal, CountsEachCallInTheBucketOfItsStartAndForgetsBucketsOlderThanTheWindow) {
  CallJournal j;
  j.record(call(kT0, IntakeOperation::Pedido, CallOutcome::Success, 0.01));
  j.record(call(kT0 + seconds(9), IntakeOperation::Pedido, CallOutcome::Refusal, 0.01));
  j.record(call(kT0 + seconds(10), IntakeOperation::Pedido, CallOutcome::ErpFailure, 0.01));
  j.record(call(kT0 + seconds(10), IntakeOperation::PreCadastro, CallOutcome::Success, 0.01));

  const auto p = static_cast<std::size_t>(IntakeOperation::Pedido);
  const auto pre = static_cast<std::size_t>(IntakeOperation::PreCadastro);
  auto r = j.rates(kT0 + seconds(15));
  const std::size_t last = CallJournal::kBuckets - 1;
  // The newest bucket is the one holding the time asked for, here the one starting at kT0 + 10 s,
  // and the first lies kBuckets - 1 buckets before it.
  EXPECT_EQ(r.first, kT0 + seconds(10) - seconds(10 * last));
  // Counts are indexed by operation, outcome and bucket. The calls at 0 s and 9 s share the bucket
  // before the last, while the one at exactly 10 s opens the next.
  EXPECT_EQ(r.counts[p][0][last - 1], 1u);
  EXPECT_EQ(r.counts[p][1][last - 1], 1u);
  EXPECT_EQ(r.counts[p][2][last], 1u);
  EXPECT_EQ(r.counts[pre][0][last], 1u);
  EXPECT_EQ(r.calls[p], 3u);

  // Fifteen minutes on, the first bucket left the window; a late call of
  // that time is listed but no longer counted.
  const auto later = kT0 + seconds(10 * CallJournal::kBuckets);
  r = j.rates(later);
  // The window now starts at kT0 + 10 s: the two calls of the first bucket are out and the ERP
  // failure at 10 s is the one left.
  EXPECT_EQ(r.calls[p], 1u);
  j.record(call(later, IntakeOperation::Pedido, CallOutcome::Success, 0.01));
  j.record(call(kT0, IntakeOperation::Pedido, CallOutcome::Success, 0.01, "LATE"));
  r = j.rates(later);
  EXPECT_EQ(r.calls[p], 2u);
  // The late call lies exactly kBuckets buckets before the newest one, so storage reused in a
  // circle could mistake the two; the count must stay 1.
  EXPECT_EQ(r.counts[p][0][CallJournal::kBuckets - 1], 1u);
  // Recent calls come in the order they were recorded, not by start time, so the late one is
  // first.
  EXPECT_EQ(j.recent(1).front().identifier, "LATE");
}

TEST(CallJournal, QuantilesComeFromTheDurationsOfTheWindowWithinABin) {
  CallJournal j;
  for (int i = 0; i < 98; ++i) {
    j.record(call(kT0, IntakeOperation::Pedido, CallOutcome::Success, 0.010));
  }
  // Two slow calls in 100 put the 99th duration at 2 s; with a single one it would still be 10 ms.
  // One is a refusal, as the quantiles span the outcomes of an operation.
  j.record(call(kT0, IntakeOperation::Pedido, CallOutcome::Success, 2.0));
  j.record(call(kT0, IntakeOperation::Pedido, CallOutcome::Refusal, 2.0));
  const auto r = j.rates(kT0);
  const auto p = static_cast<std::size_t>(IntakeOperation::Pedido);
  ASSERT_TRUE(r.p50[p] && r.p99[p]);
  // Each figure is its bin's upper bound: never below it, at most a quarter above.
  EXPECT_GE(*r.p50[p], 0.010);
  EXPECT_LE(*r.p50[p], 0.0125);
  EXPECT_GE(*r.p99[p], 2.0);
  EXPECT_LE(*r.p99[p], 2.5);
  // An operation without calls has no quantile, rather than one of zero.
  EXPECT_FALSE(r.p50[static_cast<std::size_t>(IntakeOperation::PreCadastro)]);
  for (double s : {0.0, 50e-6, 100e-6, 0.001, 0.5, 30.0, 1e6}) {
    const std::size_t bin = CallJournal::durationBin(s);
    EXPECT_LT(bin, CallJournal::kDurationBins) << s;
    // A bin holds durations above the previous bound and up to its own. The last bin's upper bound
    // and the first one's lower side are left out, as extreme values such as 1e6 and 0 must still
    // land in some bin.
    if (bin + 1 < CallJournal::kDurationBins) {
      EXPECT_LE(s, CallJournal::binUpperBound(bin)) << s;
    }
    if (bin > 0) {
      EXPECT_GT(s, CallJournal::binUpperBound(bin - 1)) << s;
    }
  }
}

TEST(CallJournal, KeepsTheNewestCallsAndFindsThemByAPartOfTheIdentifierInAnyCase) {
  CallJournal j;
  for (std::size_t i = 0; i < CallJournal::kKeptCalls + 5; ++i) {
    j.record(call(kT0, IntakeOperation::Pedido, CallOutcome::Success, 0.001,
                  "PED-" + std::to_string(i)));
  }
  const auto all = j.recent(SIZE_MAX);
  ASSERT_EQ(all.size(), CallJournal::kKeptCalls);
  EXPECT_EQ(all.front().identifier, "PED-" + std::to_string(CallJournal::kKeptCalls + 4));
  // Numbers start at 1, so "PED-i" has number i + 1: numbers 1 to 5 are dropped and the oldest
  // call kept is "PED-5", number 6.
  EXPECT_EQ(all.front().number, CallJournal::kKeptCalls + 5);
  EXPECT_FALSE(j.find(5));  // gone with the oldest
  EXPECT_EQ(j.find(all.back().number)->identifier, "PED-5");

  const auto some = j.recent(3, "ped-49");
  ASSERT_EQ(some.size(), 3u);
  EXPECT_EQ(some[0].identifier, "PED-499");
  EXPECT_EQ(some[1].identifier, "PED-498");
  EXPECT_TRUE(j.recent(10, "nada").empty());

  // Long texts are cut, never in the middle of a character.
  j.record(call(kT0, IntakeOperation::Pedido, CallOutcome::Refusal, 0.001,
                std::string(CallJournal::kMaxIdentifier - 1, 'a') + "çç"));
  // The first "ç" takes two bytes in UTF-8 and just one still fits, so the whole character goes
  // and the text ends one byte short of the limit.
  EXPECT_EQ(j.recent(1).front().identifier, std::string(CallJournal::kMaxIdentifier - 1, 'a'));
}

TEST(CallJournal, EachCallKeepsTheNumbersOfItsOwnLogLinesAmongThoseOfAnotherThread) {
  LogSink& sink = logSink();
  sink.setEnabled(true);
  // The sink is shared, so earlier lines may have been counted already; the expected numbers are
  // relative to this one.
  const std::size_t first = sink.nextLine();
  std::vector<std::pair<std::size_t, std::size_t>> mine;
  std::vector<std::pair<std::size_t, std::size_t>> theirs;
  {
    LogSink::LineTrace trace;
    sink.Monitoragem("mine 1");
    sink.Monitoragem("mine 2");
    std::thread other([&] {
      LogSink::LineTrace t;
      sink.Monitoragem("theirs");
      theirs = t.runs();
    });
    // Joining before "mine 3" fixes the order of the lines: two of this thread, one of the other,
    // then one more here.
    other.join();
    sink.Monitoragem("mine 3");
    mine = trace.runs();
  }
  using Run = LogSink::LineTrace::Run;
  // A run is a first and last line number, both included. The other thread's line at first + 2
  // splits this thread's lines into two runs.
  EXPECT_EQ(mine, (std::vector<Run>{{first, first + 1}, {first + 3, first + 3}}));
  EXPECT_EQ(theirs, (std::vector<Run>{{first + 2, first + 2}}));
  // The first 25 characters of a line come before the message.
  EXPECT_EQ(sink.linesSince(first + 2, 1).lines.front().substr(25), "theirs");
}

}  // namespace
}  // namespace trelvo::common
