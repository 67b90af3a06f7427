/*
 * Checks LogSink's timestamp format, its on/off switch, its listeners and its behaviour under
 * several threads. The stamp tests are table-driven from one fixed instant, while the others feed
 * lines through Monitoragem and compare snapshot() with what the test or its listeners collected.
 * A sink keeps lines only after setEnabled(true), so tests that expect output enable it first.
 */
#include "common/log_sink.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <thread>

namespace trelvo::common {
namespace {

// 5 March 2024, 14:07:09.045 local time.
std::chrono::system_clock::time_point sampleInstant() {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 7;
  tm.tm_sec = 9;
  // With -1, mktime works out daylight saving for that date itself. A fixed 0 would move the hour
  // by one in zones that have summer time in March.
  tm.tm_isdst = -1;
  // time_t carries whole seconds, so the milliseconds are added afterwards; 45 also shows the
  // padding to 045.
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(45);
}

struct StampCase {
  const char* name;
  char dateSeparator;
  char timeSeparator;
  const char* expected;
};

class LogSinkStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(LogSinkStamp, UsesTheRegionalSeparators) {
  RegionalSettings rs;
  rs.dateSeparator = GetParam().dateSeparator;
  rs.timeSeparator = GetParam().timeSeparator;
  EXPECT_EQ(LogSink(rs).stamp(sampleInstant()), GetParam().expected);
}

// The time separator also joins the milliseconds: ':' gives 09:045 and '.' gives 09.045.
INSTANTIATE_TEST_SUITE_P(
    Table, LogSinkStamp,
    ::testing::Values(StampCase{"Brazilian", '/', ':', "05/03/2024 14:07:09:045"},
                      StampCase{"DashesAndDots", '-', '.', "05-03-2024 14.07.09.045"}),
    [](const ::testing::TestParamInfo<StampCase>& row) { return std::string(row.param.name); });

TEST(LogSink, KeepsLinesOnlyWhileEnabled) {
  LogSink sink;
  sink.Monitoragem("before");
  sink.setEnabled(true);
  sink.Monitoragem("Server Iniciado");
  sink.setEnabled(false);
  sink.Monitoragem("after");
  const auto lines = sink.snapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3}: Server Iniciado)")))
      << lines[0];
}

TEST(LogSink, ListenersSeeEachLineOnceInLogOrderUntilUnsubscribed) {
  LogSink sink;
  sink.setEnabled(true);
  std::vector<std::string> seen;
  const auto id = sink.subscribe([&](const std::string& line) { seen.push_back(line); });
  // This listener stays subscribed for all three lines, so Monitoragem must contain the exception
  // or the test ends at the first one.
  sink.subscribe([](const std::string&) { throw std::runtime_error("a broken listener"); });
  sink.Monitoragem("one");
  sink.Monitoragem("two");
  sink.unsubscribe(id);
  sink.Monitoragem("three");
  const auto lines = sink.snapshot();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(sink.lineCount(), 3u);
  EXPECT_EQ(seen, std::vector<std::string>(lines.begin(), lines.begin() + 2));
}

// Writers on several threads while a reader takes snapshots: each thread's
// lines keep their order, and every snapshot is a prefix of the final log.
TEST(LogSink, KeepsPerThreadOrderAndSnapshotsAreConsistent) {
  constexpr int kThreads = 4;
  constexpr int kLines = 400;
  LogSink sink;
  sink.setEnabled(true);
  std::vector<std::string> heard;
  // heard has no lock; the test relies on the sink calling listeners one at a time, in log order.
  sink.subscribe([&](const std::string& line) { heard.push_back(line); });
  std::vector<std::vector<std::string>> snapshots;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) snapshots.push_back(sink.snapshot());
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&sink, t] {
      for (int i = 0; i < kLines; ++i)
        sink.Monitoragem(
            std::string("t").append(std::to_string(t)).append(" ").append(std::to_string(i)));
    });
  }
  for (auto& w : writers) w.join();
  // Set only after the writers are joined; joining the reader next makes snapshots readable from
  // this thread.
  done = true;
  reader.join();

  const auto all = sink.snapshot();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(heard, all);
  std::vector<int> next(kThreads, 0);
  for (const auto& line : all) {
    const auto msg = line.substr(line.find(": ") + 2);
    const int t = std::stoi(msg.substr(1));
    ASSERT_EQ(std::stoi(msg.substr(msg.find(' ') + 1)), next[t]++) << line;
  }
  for (const auto& snap : snapshots) {
    ASSERT_LE(snap.size(), all.size());
    EXPECT_TRUE(std::equal(snap.begin(), snap.end(), all.begin()));
  }
}

TEST(LogSink, ProcessWideSinkStartsSwitchedOff) {
  EXPECT_EQ(&logSink(), &logSink());
  EXPECT_FALSE(logSink().enabled());
}

}  // namespace
}  // namespace trelvo::common
