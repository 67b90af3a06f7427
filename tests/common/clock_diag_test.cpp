/*
 * Drives a clock by hand and checks that wall and steady time move together, that a waiter gives
 * up once its deadline is passed, and that a scoped clock stands in for the process clock. The
 * remaining tests cover the filtering and flattening of diagnostic lines and the parsing of level
 * names. Writer and level are process-wide, so the test that changes them puts both back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/diag_log.h"

namespace trelvo::common {
namespace {

TEST(ManualClock, MovesOnlyWhenAdvanced) {
  ManualClock c;
  const auto wall = c.now();
  const auto mono = c.steadyNow();
  c.advance(std::chrono::seconds(90));
  EXPECT_EQ(c.now() - wall, std::chrono::seconds(90));
  EXPECT_EQ(c.steadyNow() - mono, std::chrono::seconds(90));
}

TEST(ManualClock, WaiterTimesOutWhenTheClockPassesItsDeadline) {
  ManualClock c;
  std::mutex m;
  std::condition_variable cv;
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    std::unique_lock lock(m);
    result = c.waitFor(lock, cv, std::chrono::seconds(30), [] { return false; }) ? 1 : 0;
  });
  while (c.waiters() == 0) std::this_thread::yield();
  // After 10 s the 30 s wait is still pending, so result keeps its -1; another 25 s makes 35 s and
  // ends it.
  c.advance(std::chrono::seconds(10));
  EXPECT_EQ(result.load(), -1);
  c.advance(std::chrono::seconds(25));
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(ManualClock, ScopedClockReplacesTheProcessClock) {
  ManualClock c;
  {
    ScopedClock use(c);
    EXPECT_EQ(clock().now(), c.now());
  }
  EXPECT_NE(clock().now(), c.now());
}

TEST(DiagLog, OneLinePerEventWithLevelAndComponentAndLevelFilter) {
  std::vector<std::string> lines;
  auto previous = setDiagWriter([&](const std::string& l) { lines.push_back(l); });
  const DiagLevel before = diagLevel();
  setDiagLevel(DiagLevel::Warn);
  diagInfo("db", "dropped");
  // The line break becomes a blank, which keeps one event on one line.
  diagError("db", "first\nsecond");
  setDiagLevel(before);
  setDiagWriter(std::move(previous));
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("ERROR db: first second"), std::string::npos) << lines[0];
}

TEST(DiagLog, ParsesLevelNames) {
  DiagLevel l{};
  EXPECT_TRUE(parseDiagLevel("WARN", l));
  EXPECT_EQ(l, DiagLevel::Warn);
  EXPECT_FALSE(parseDiagLevel("loud", l));
}

}  // namespace
}  // namespace trelvo::common
