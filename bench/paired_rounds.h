#pragma once
// Rounds that measure a direct rate and an HTTP rate back to back: a slow
// spell of the machine (a shared host) then weighs on both sides of a
// round, and the ratio reported is the median of the rounds' ratios.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace trelvo::bench {

class PairedRounds {
 public:
  void add(double direct, double http) { rounds_.push_back({direct, http}); }

  // The best rate of either side in any round.
  double best() const {
    double b = 0;
    for (const auto& r : rounds_) b = std::max({b, r.direct, r.http});
    return b;
  }

  double medianRatio() const {
    std::vector<double> ratios;
    for (const auto& r : rounds_) ratios.push_back(r.http / r.direct);
    std::sort(ratios.begin(), ratios.end());
    return ratios.empty() ? 0 : ratios[ratios.size() / 2];
  }

  // A line per round, then the median ratio with `goal` beside it.
  void print(const char* title, const char* directColumn = "direct",
             const char* goal = "(goal >= 0.80)") const {
    std::printf("%-48s %10s %10s %8s\n", title, directColumn, "HTTP x4", "ratio");
    for (std::size_t i = 0; i < rounds_.size(); ++i) {
      const Round& r = rounds_[i];
      std::printf("%-48s %10.1f %10.1f %8.2f\n", ("round " + std::to_string(i + 1)).c_str(),
                  r.direct, r.http, r.http / r.direct);
    }
    std::printf("%-48s %12.2f   %s\n", "ratio HTTP / direct, median of rounds", medianRatio(),
                goal);
  }

 private:
  struct Round {
    double direct;
    double http;
  };
  std::vector<Round> rounds_;
};

}  // namespace trelvo::bench
