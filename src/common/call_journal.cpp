#include "common/call_journal.h"

#include <algorithm>
#include <cmath>

#include "common/clock.h"

namespace trelvo::common {

namespace {

constexpr double kFirstBound = 100e-6;
constexpr double kGrowth = 1.25;

std::int64_t slotOf(std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  const auto width = CallJournal::kBucket.count();
  return s >= 0 ? s / width : (s - width + 1) / width;
}

std::string cut(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  // Never in the middle of a UTF-8 sequence.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<double> quantile(const std::array<std::uint64_t, CallJournal::kDurationBins>& bins,
                               std::uint64_t total, double q) {
  if (total == 0) return std::nullopt;
  const auto rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(total)));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    seen += bins[i];
    if (seen >= std::max<std::uint64_t>(rank, 1)) return CallJournal::binUpperBound(i);
  }
  return CallJournal::binUpperBound(bins.size() - 1);
}

}  // namespace

const char* intakeOperationName(IntakeOperation op) {
  return op == IntakeOperation::PreCadastro ? "pre_cadastro" : "pedido";
}

const char* callOutcomeName(CallOutcome outcome) {
  switch (outcome) {
    case CallOutcome::Success:
      return "sucesso";
    case CallOutcome::Refusal:
      return "recusa";
    case CallOutcome::ErpFailure:
      return "falha_erp";
  }
  return "falha_erp";
}

std::size_t CallJournal::durationBin(double seconds) {
  if (!(seconds > kFirstBound)) return 0;
  const double steps = std::ceil(std::log(seconds / kFirstBound) / std::log(kGrowth) - 1e-9);
  return std::min(kDurationBins - 1, static_cast<std::size_t>(steps));
}

double CallJournal::binUpperBound(std::size_t bin) {
  return kFirstBound * std::pow(kGrowth, static_cast<double>(bin));
}

void CallJournal::record(CallRecord call) {
  call.identifier = cut(std::move(call.identifier), kMaxIdentifier);
  call.message = cut(std::move(call.message), kMaxMessage);
  const std::int64_t slot = slotOf(call.at);
  const auto op = static_cast<std::size_t>(call.operation);
  const auto outcome = static_cast<std::size_t>(call.outcome);
  const std::size_t bin = durationBin(call.seconds);
  std::lock_guard lock(mutex_);
  Bucket& b = buckets_[static_cast<std::size_t>(slot % static_cast<std::int64_t>(kBuckets) +
                                                static_cast<std::int64_t>(kBuckets)) %
                       kBuckets];
  // A call that began before its bucket's 15 minutes went is listed, not counted.
  if (b.slot < slot) {
    b = Bucket{};
    b.slot = slot;
  }
  if (b.slot == slot) {
    ++b.counts[op][outcome];
    ++b.durations[op][bin];
  }
  call.number = next_++;
  calls_.push_back(std::move(call));
  if (calls_.size() > kKeptCalls) calls_.pop_front();
}

std::vector<CallRecord> CallJournal::recent(std::size_t max,
                                            std::string_view identifierPart) const {
  const std::string wanted = lowered(identifierPart);
  std::vector<CallRecord> out;
  std::lock_guard lock(mutex_);
  for (auto it = calls_.rbegin(); it != calls_.rend() && out.size() < max; ++it) {
    if (!wanted.empty() && lowered(it->identifier).find(wanted) == std::string::npos) continue;
    out.push_back(*it);
  }
  return out;
}

std::optional<CallRecord> CallJournal::find(std::uint64_t number) const {
  std::lock_guard lock(mutex_);
  for (const CallRecord& c : calls_) {
    if (c.number == number) return c;
  }
  return std::nullopt;
}

CallJournal::Rates CallJournal::rates(std::chrono::system_clock::time_point now) const {
  Rates out;
  const std::int64_t last = slotOf(now);
  const std::int64_t first = last - static_cast<std::int64_t>(kBuckets) + 1;
  out.first = std::chrono::system_clock::time_point(std::chrono::seconds(first * kBucket.count()));
  std::array<std::array<std::uint64_t, kDurationBins>, kIntakeOperations> bins{};
  std::lock_guard lock(mutex_);
  for (const Bucket& b : buckets_) {
    if (b.slot < first || b.slot > last) continue;
    const auto index = static_cast<std::size_t>(b.slot - first);
    for (std::size_t op = 0; op < kIntakeOperations; ++op) {
      for (std::size_t o = 0; o < kCallOutcomes; ++o) {
        out.counts[op][o][index] = b.counts[op][o];
        out.calls[op] += b.counts[op][o];
      }
      for (std::size_t i = 0; i < kDurationBins; ++i) bins[op][i] += b.durations[op][i];
    }
  }
  for (std::size_t op = 0; op < kIntakeOperations; ++op) {
    out.p50[op] = quantile(bins[op], out.calls[op], 0.50);
    out.p99[op] = quantile(bins[op], out.calls[op], 0.99);
  }
  return out;
}

CallJournal& callJournal() {
  static CallJournal journal;
  return journal;
}

JournaledCall::JournaledCall(IntakeOperation operation, std::string identifier)
    : start_(std::chrono::steady_clock::now()) {
  call_.operation = operation;
  call_.identifier = std::move(identifier);
  call_.at = clock().now();
}

void JournaledCall::finish(CallOutcome outcome, std::string message) {
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
  call_.outcome = outcome;
  call_.message = std::move(message);
  call_.seconds = took.count();
  call_.logLines = trace_.runs();
  callJournal().record(std::move(call_));
}

}  // namespace trelvo::common
