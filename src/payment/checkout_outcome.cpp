/*
 * Turns a recorded checkout outcome into a name, a retry decision and a metrics label. Transport
 * failure and HTTP status count only for Gateway outcomes, and the failure is considered before
 * the status.
 */
#include "payment/checkout_outcome.h"

namespace trelvo::payment {

const char* outcomeKindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Ok:
      return "ok";
    case OutcomeKind::Refusal:
      return "refusal";
    case OutcomeKind::Erp:
      return "erp";
    case OutcomeKind::Gateway:
      return "gateway";
    case OutcomeKind::Answer:
      return "answer";
  }
  return "unknown";
}

bool CheckoutOutcome::transient() const {
  switch (kind) {
    case OutcomeKind::Erp:
      return true;
    case OutcomeKind::Gateway:
      if (failure == http::FailureKind::Connect || failure == http::FailureKind::Timeout ||
          failure == http::FailureKind::Other) {
        return true;
      }
      // With no transport failure the status decides: 503 and 429 are transient, 404 is not.
      return failure == http::FailureKind::None && (httpStatus >= 500 || httpStatus == 429);
    default:
      return false;
  }
}

std::string CheckoutOutcome::label() const {
  if (kind != OutcomeKind::Gateway) return outcomeKindName(kind);
  if (failure != http::FailureKind::None) {
    return std::string("gateway_") + http::failureKindName(failure);
  }
  if (httpStatus >= 500) return "gateway_5xx";
  if (httpStatus >= 400) return "gateway_4xx";
  // Reached for a status below 400, for example 302, when no transport failure was recorded.
  return "gateway_status";
}

}  // namespace trelvo::payment
