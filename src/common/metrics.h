#pragma once
// The process's figures for an operator's scraper, in the Prometheus text
// format. Counters and histograms are created on first use and live as long
// as the process; the hot path only adds to atomics. Figures read at scrape
// time (pools, sessions) come from collectors that their owners register.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/cpu_stripe.h"

namespace trelvo::common {

// Every figure is kept in stripes, one per core (modulo), added up when it
// is read: threads on different cores counting the same figure on every
// call would otherwise pass its cache line back and forth each time.
inline constexpr std::size_t kMetricStripes = 16;

class MetricCounter {
 public:
  void add(std::uint64_t n = 1) noexcept {
    cells_[cpuStripe(kMetricStripes)].value.fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t value() const noexcept;

 private:
  struct alignas(64) Cell {
    std::atomic<std::uint64_t> value{0};
  };
  Cell cells_[kMetricStripes];
};

// Seconds, in fixed buckets from 1 ms to 30 s.
class MetricHistogram {
 public:
  static constexpr std::size_t kBuckets = 14;
  static const double kBounds[kBuckets];

  void observe(double seconds) noexcept;
  void render(std::string& out, std::string_view name, std::string_view labels) const;

 private:
  struct alignas(64) Cell {
    std::atomic<std::uint64_t> buckets[kBuckets + 1] = {};  // the last is +Inf
    std::atomic<std::uint64_t> sumNanos{0};
  };
  Cell cells_[kMetricStripes];
};

// `name="value"` with the value escaped as the text format asks.
std::string metricLabel(std::string_view name, std::string_view value);

class Metrics {
 public:
  // Appends whole families (HELP, TYPE and samples) at scrape time.
  using Collector = std::function<void(std::string& out)>;

  // `labels` as metricLabel() gives them, comma-separated; the family's
  // help text is given by its first user.
  MetricCounter& counter(std::string_view family, std::string_view help, std::string_view labels);
  MetricHistogram& histogram(std::string_view family, std::string_view help,
                             std::string_view labels);

  std::size_t addCollector(Collector collector);
  void removeCollector(std::size_t id);

  std::string render() const;

 private:
  template <typename Series>
  using SeriesMap = std::map<std::string, std::unique_ptr<Series>, std::less<>>;
  struct Family {
    bool histogram = false;
    std::string help;
    SeriesMap<MetricCounter> counters;
    SeriesMap<MetricHistogram> histograms;
  };
  Family& family(std::string_view name, std::string_view help, bool histogram);
  template <typename Series>
  Series& series(std::string_view name, std::string_view help, std::string_view labels,
                 bool histogram, SeriesMap<Series> Family::*member);

  mutable std::shared_mutex mutex_;
  std::map<std::string, Family, std::less<>> families_;
  std::map<std::size_t, Collector> collectors_;
  std::size_t nextCollector_ = 1;
};

Metrics& metrics();

// Writes a family of `type` ("gauge", "counter") with one sample per label
// set, for collectors.
void renderFamily(std::string& out, std::string_view name, std::string_view type,
                  std::string_view help,
                  const std::vector<std::pair<std::string, double>>& samples);

}  // namespace trelvo::common
