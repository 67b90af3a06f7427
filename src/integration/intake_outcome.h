#pragma once
// How an intake call ended, by who must act on it, for the process's
// figures and the call journal; the answer's texts are unchanged. A call
// that did not succeed failed for the caller (a refusal of its data or of a
// rule), for the ERP (unreachable or lost, or a statement it failed), or
// for the card gateway behind an order's payment link (the checkout's
// typed outcome).

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/call_journal.h"
#include "common/json.h"
#include "db/connection.h"
#include "payment/checkout_outcome.h"

namespace trelvo::integration {

// The card step's failure: the checkout's result text, as the answer gives
// it, with the outcome it was typed with.
class CardLinkFailure : public std::runtime_error {
 public:
  CardLinkFailure(const std::string& text, payment::CheckoutOutcome outcome)
      : std::runtime_error(text), outcome_(std::move(outcome)) {}
  const payment::CheckoutOutcome& outcome() const { return outcome_; }

 private:
  payment::CheckoutOutcome outcome_;
};

// The kind of failure `e` is: "refusal", "erp_connection" (no connection
// to the ERP, or one the driver reports lost), "erp_statement", or
// "checkout_" and the checkout outcome's label ("checkout_gateway_timeout",
// "checkout_gateway_5xx", "checkout_refusal", ...). `connection` is the
// call's connection, null when none was obtained.
std::string failureKind(const std::exception& e, db::Connection* connection);

inline bool erpFailureKind(std::string_view kind) {
  return kind.substr(0, 4) == "erp_";
}

// Counts an intake's answer by its "status" ("none" when it has none) in
// trelvo_<intake>_total, and a failed one by `failure` (a refusal when
// none is given) in trelvo_intake_failures_total{intake,kind}; ends its
// entry of the call journal: success for status "1", else an ERP failure
// for an erp_ kind, else a refusal.
void countOutcome(std::string_view intake, std::string_view help, const common::Json& result,
                  common::JournaledCall& call, const std::optional<std::string>& failure);

}  // namespace trelvo::integration
