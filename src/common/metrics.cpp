/*
 * Counts events and durations in atomic cells and writes them out as Prometheus text. Callers get
 * a counter or histogram by name and labels, created on first use, and update it without the
 * registry's lock; rendering sums the cells of each series. The registry's shared mutex guards the
 * maps of families and collectors: lookups and rendering share it, while creating a series or
 * changing the collectors takes it exclusively.
 */
#include "common/metrics.h"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace trelvo::common {

namespace {

// Infinities are spelled out because printf would write "inf". Seventeen digits let a double be
// read back exactly, so 0.1 appears as 0.10000000000000001 and 0.25 as 0.25.
std::string number(double v) {
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

void header(std::string& out, std::string_view name, std::string_view help, std::string_view type) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void sample(std::string& out, std::string_view name, std::string_view labels,
            const std::string& value) {
  out.append(name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ").append(value).append("\n");
}

// b must not be empty, or the result would end in a comma.
std::string joinLabels(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  return std::string(a) + "," + std::string(b);
}

}  // namespace

// Upper bounds in seconds. They must stay ascending: observe stops at the first bound that is not
// exceeded.
const double MetricHistogram::kBounds[kBuckets] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                   0.25,  0.5,    1,     2.5,  5,     10,   30};

std::uint64_t MetricCounter::value() const noexcept {
  std::uint64_t total = 0;
  for (const Cell& c : cells_) total += c.value.load(std::memory_order_relaxed);
  return total;
}

// 0.03 passes 0.025 but not 0.05 and lands in bucket 5; a value equal to a bound belongs to that
// bound's bucket. Anything above 30 ends at index kBuckets, the overflow bucket.
void MetricHistogram::observe(double seconds) noexcept {
  std::size_t i = 0;
  while (i < kBuckets && seconds > kBounds[i]) ++i;
  Cell& cell = cells_[cpuStripe(kMetricStripes)];
  cell.buckets[i].fetch_add(1, std::memory_order_relaxed);
  // Negative durations and NaN add nothing to the sum, though they are still counted, in bucket 0.
  // This also keeps the cast to unsigned away from negative values.
  const double nanos = seconds > 0 ? seconds * 1e9 : 0;
  cell.sumNanos.fetch_add(static_cast<std::uint64_t>(nanos), std::memory_order_relaxed);
}

void MetricHistogram::render(std::string& out, std::string_view name,
                             std::string_view labels) const {
  const std::string bucket = std::string(name) + "_bucket";
  std::uint64_t cumulative = 0;
  std::uint64_t sumNanos = 0;
  for (const Cell& c : cells_) sumNanos += c.sumNanos.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i <= kBuckets; ++i) {
    // cumulative is not reset between bounds, since each bucket includes the smaller ones: counts
    // 2, 0, 3 are written as 2, 2, 5. The last round adds the overflow, so _count below equals the
    // +Inf bucket even while observations continue.
    for (const Cell& c : cells_) cumulative += c.buckets[i].load(std::memory_order_relaxed);
    const std::string le = i < kBuckets ? number(kBounds[i]) : "+Inf";
    sample(out, bucket, joinLabels(labels, metricLabel("le", le)), std::to_string(cumulative));
  }
  sample(out, std::string(name) + "_sum", labels, number(static_cast<double>(sumNanos) / 1e9));
  sample(out, std::string(name) + "_count", labels, std::to_string(cumulative));
}

// Escapes backslash, quote and newline in the value, so a"b becomes a\"b; the name is written as
// given.
std::string metricLabel(std::string_view name, std::string_view value) {
  std::string out(name);
  out += "=\"";
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// The caller holds mutex_ exclusively, as this may insert. The first call for a name fixes its
// help and type; later calls leave both unchanged.
Metrics::Family& Metrics::family(std::string_view name, std::string_view help, bool histogram) {
  auto it = families_.find(name);
  if (it == families_.end()) {
    it = families_.emplace(std::string(name), Family{}).first;
    it->second.histogram = histogram;
    it->second.help = help;
  }
  return it->second;
}

template <typename Series>
Series& Metrics::series(std::string_view name, std::string_view help, std::string_view labels,
                        bool histogram, SeriesMap<Series> Family::*member) {
  {
    std::shared_lock lock(mutex_);
    if (auto f = families_.find(name); f != families_.end()) {
      const auto& all = f->second.*member;
      if (auto it = all.find(labels); it != all.end()) return *it->second;
    }
  }
  // Another thread may have created the series between the two locks, so the slot is looked up
  // again and filled only when empty. The unique_ptr keeps the object's address fixed while the
  // map grows, so returned references stay valid.
  std::unique_lock lock(mutex_);
  auto& slot = (family(name, help, histogram).*member)[std::string(labels)];
  if (!slot) slot = std::make_unique<Series>();
  return *slot;
}

MetricCounter& Metrics::counter(std::string_view name, std::string_view help,
                                std::string_view labels) {
  return series(name, help, labels, false, &Family::counters);
}

MetricHistogram& Metrics::histogram(std::string_view name, std::string_view help,
                                    std::string_view labels) {
  return series(name, help, labels, true, &Family::histograms);
}

std::size_t Metrics::addCollector(Collector collector) {
  std::unique_lock lock(mutex_);
  const std::size_t id = nextCollector_++;
  collectors_.emplace(id, std::move(collector));
  return id;
}

// Waits for a render in progress, so the collector is not run after this returns.
void Metrics::removeCollector(std::size_t id) {
  std::unique_lock lock(mutex_);
  collectors_.erase(id);
}

std::string Metrics::render() const {
  std::string out;
  std::shared_lock lock(mutex_);
  for (const auto& [name, f] : families_) {
    header(out, name, f.help, f.histogram ? "histogram" : "counter");
    for (const auto& [labels, c] : f.counters)
      sample(out, name, labels, std::to_string(c->value()));
    for (const auto& [labels, h] : f.histograms) h->render(out, name, labels);
  }
  // Collectors run under the shared lock: one that adds a series or a collector, or removes one,
  // would wait for itself. Each appends its own complete text, headers included.
  for (const auto& [id, collector] : collectors_) collector(out);
  return out;
}

Metrics& metrics() {
  static Metrics instance;
  return instance;
}

void renderFamily(std::string& out, std::string_view name, std::string_view type,
                  std::string_view help,
                  const std::vector<std::pair<std::string, double>>& samples) {
  header(out, name, help, type);
  for (const auto& [labels, value] : samples) sample(out, name, labels, number(value));
}

}  // namespace trelvo::common
