#pragma once
// How a checkout operation ended, by who must act on it; the result text
// the operation returns is unchanged. The settlement worker retries what is
// transient and keeps the rest for an operator.

#include <string>

#include "http/http_client.h"

namespace trelvo::payment {

enum class OutcomeKind {
  Ok,
  Refusal,  // refused before any request, or the gateway's answer refused it
  Erp,      // the ERP database failed (connection, statement)
  Gateway,  // the call got no usable answer: see failure and httpStatus
  Answer,   // the gateway's answer could not be read
};

const char* outcomeKindName(OutcomeKind kind);

struct CheckoutOutcome {
  OutcomeKind kind = OutcomeKind::Ok;
  http::FailureKind failure = http::FailureKind::None;
  int httpStatus = 0;  // 0 when no answer arrived
  std::string body;    // the gateway's answer when one arrived (never logged)

  bool ok() const { return kind == OutcomeKind::Ok; }
  // Worth trying again later: no connection, a time-out, a dropped
  // connection, a 5xx or 429 answer, or an ERP failure.
  bool transient() const;
  // "ok", "refusal", "erp", "gateway_timeout", "gateway_5xx", ... for
  // metrics and the diagnostic log.
  std::string label() const;
};

}  // namespace trelvo::payment
