// Counters and histograms counted from many threads at once, and what a
// scrape shows of them.

#include "common/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace trelvo::common {
namespace {

TEST(MetricFigures, CountsFromEveryThreadAddUpAndShortCallsKeepTheirTime) {
  MetricCounter counter;
  MetricHistogram histogram;
  constexpr int kThreads = 8;
  constexpr int kRounds = 10'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        counter.add();
        histogram.observe(0.0000005);  // half a microsecond
      }
    });
  }
  for (auto& t : threads) t.join();
  histogram.observe(60);  // beyond the last bound
  EXPECT_EQ(counter.value(), static_cast<std::uint64_t>(kThreads) * kRounds);
  std::string out;
  histogram.render(out, "x", "");
  EXPECT_NE(out.find("x_bucket{le=\"0.001\"} 80000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("x_bucket{le=\"30\"} 80000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("x_bucket{le=\"+Inf\"} 80001\n"), std::string::npos) << out;
  EXPECT_NE(out.find("x_count 80001\n"), std::string::npos) << out;
  const auto sum = out.find("x_sum ");
  ASSERT_NE(sum, std::string::npos) << out;
  EXPECT_NEAR(std::stod(out.substr(sum + 6)), 60.04, 1e-9);  // 80,000 half microseconds
}

}  // namespace
}  // namespace trelvo::common
