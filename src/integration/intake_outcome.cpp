/*
 * Sorts a failed call by exception type and connection state, and records an answer in the metrics
 * and the journal. countOutcome takes a kind such as failureKind returns, but judges success from
 * the answer's status alone.
 */
#include "integration/intake_outcome.h"

#include "common/metrics.h"
#include "db/dataset.h"

namespace trelvo::integration {

std::string failureKind(const std::exception& e, db::Connection* connection) {
  // Tested first: this type is no DbError, so the next test would make it a refusal.
  if (const auto* card = dynamic_cast<const CardLinkFailure*>(&e)) {
    return "checkout_" + card->outcome().label();
  }
  // A value a field cannot take comes from the caller's data.
  if (dynamic_cast<const db::DbError*>(&e) == nullptr ||
      dynamic_cast<const db::FieldConversionError*>(&e) != nullptr) {
    return "refusal";
  }
  // The null test must precede isAlive; a connection still alive means the statement itself
  // failed.
  return connection == nullptr || !connection->isAlive() ? "erp_connection" : "erp_statement";
}

void countOutcome(std::string_view intake, std::string_view help, const common::Json& result,
                  common::JournaledCall& call, const std::optional<std::string>& failure) {
  const auto status = result.find("status");
  // A numeric 1 is not accepted: it counts as "none" and as a failure.
  const bool known = status != result.end() && status->is_string();
  auto& metrics = common::metrics();
  metrics
      .counter("trelvo_" + std::string(intake) + "_total", help,
               common::metricLabel("status", known ? status->get<std::string>() : "none"))
      .add();
  const bool ok = known && status->get<std::string>() == "1";
  const std::string kind = failure.value_or("refusal");
  if (!ok) {
    metrics
        .counter("trelvo_intake_failures_total", "Intake calls that did not succeed, by kind.",
                 common::metricLabel("intake", intake) + "," + common::metricLabel("kind", kind))
        .add();
  }
  const auto mensagem = result.find("mensagem");
  // A "checkout_" kind is journaled as a refusal, though the failure counter keeps its label.
  call.finish(ok                     ? common::CallOutcome::Success
              : erpFailureKind(kind) ? common::CallOutcome::ErpFailure
                                     : common::CallOutcome::Refusal,
              mensagem != result.end() && mensagem->is_string() ? mensagem->get<std::string>()
                                                                : std::string());
}

}  // namespace trelvo::integration
