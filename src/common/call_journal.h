#pragma once
// What the intakes did lately, for the operator console: the last calls
// with their outcome, answer text, duration and the numbers of their lines
// in the transaction log, and per 10 seconds over the last 15 minutes the
// calls by operation and outcome with a duration histogram. Recording is
// one short lock per call; nothing here touches a disk or the database.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_sink.h"

namespace trelvo::common {

enum class IntakeOperation { PreCadastro, Pedido };
inline constexpr std::size_t kIntakeOperations = 2;
const char* intakeOperationName(IntakeOperation op);  // "pre_cadastro", "pedido"

// Refusal: the intake's rules or the CRM's data refused the call; ERP
// failure: the database could not be reached or failed a statement.
enum class CallOutcome { Success, Refusal, ErpFailure };
inline constexpr std::size_t kCallOutcomes = 3;
const char* callOutcomeName(CallOutcome outcome);  // "sucesso", "recusa", "falha_erp"

struct CallRecord {
  std::uint64_t number = 0;                  // from 1, in the order the calls ended
  std::chrono::system_clock::time_point at;  // when the call began
  IntakeOperation operation = IntakeOperation::Pedido;
  std::string identifier;  // the CRM's
  CallOutcome outcome = CallOutcome::Success;
  std::string message;  // the answer's text
  double seconds = 0;
  std::vector<LogSink::LineTrace::Run> logLines;
};

class CallJournal {
 public:
  static constexpr std::size_t kKeptCalls = 500;
  static constexpr std::chrono::seconds kBucket{10};
  static constexpr std::size_t kBuckets = 90;  // 15 minutes
  // Duration bins grow by a quarter from 100 microseconds (the last one
  // takes everything beyond some 2 minutes).
  static constexpr std::size_t kDurationBins = 64;
  static constexpr std::size_t kMaxIdentifier = 100;
  static constexpr std::size_t kMaxMessage = 4000;

  void record(CallRecord call);

  // Newest first, at most `max`; with `identifierPart`, only the calls whose
  // identifier holds it (ignoring case).
  std::vector<CallRecord> recent(std::size_t max, std::string_view identifierPart = {}) const;
  std::optional<CallRecord> find(std::uint64_t number) const;

  struct Rates {
    // The start of the oldest bucket; buckets follow each other by kBucket,
    // the last one is the current, partial one.
    std::chrono::system_clock::time_point first;
    // [operation][outcome][bucket] calls.
    std::array<std::array<std::array<std::uint32_t, kBuckets>, kCallOutcomes>, kIntakeOperations>
        counts{};
    // Over the whole window, per operation; none without calls.
    std::array<std::optional<double>, kIntakeOperations> p50{}, p99{};
    std::array<std::uint64_t, kIntakeOperations> calls{};
  };
  Rates rates(std::chrono::system_clock::time_point now) const;

  // The bin of a duration and the upper bound of a bin (exposed for tests).
  static std::size_t durationBin(double seconds);
  static double binUpperBound(std::size_t bin);

 private:
  struct Bucket {
    std::int64_t slot = -1;  // seconds since the epoch / kBucket
    std::array<std::array<std::uint32_t, kCallOutcomes>, kIntakeOperations> counts{};
    std::array<std::array<std::uint32_t, kDurationBins>, kIntakeOperations> durations{};
  };

  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::deque<CallRecord> calls_;
  std::array<Bucket, kBuckets> buckets_{};
};

CallJournal& callJournal();

// One intake call on this thread: timed from construction, its transaction
// log lines collected; finish() records it in callJournal().
class JournaledCall {
 public:
  JournaledCall(IntakeOperation operation, std::string identifier);
  JournaledCall(const JournaledCall&) = delete;
  JournaledCall& operator=(const JournaledCall&) = delete;

  void finish(CallOutcome outcome, std::string message);

 private:
  CallRecord call_;
  std::chrono::steady_clock::time_point start_;
  LogSink::LineTrace trace_;
};

}  // namespace trelvo::common
