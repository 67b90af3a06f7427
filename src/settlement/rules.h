#pragma once
// The settlement's decisions as plain functions over values.

#include <chrono>
#include <optional>
#include <string>

#include "payment/checkout_outcome.h"
#include "settlement/erp_orders.h"
#include "settlement/settings.h"

namespace trelvo::settlement {

// An authorised payment that the policy wants captured now: the card
// situation is "A", the newest history row says authorised (7), the
// gateway's order number is known and, for "invoiced", the ERP has the
// order's receivable titles.
bool captureDue(CapturePolicy policy, const CardState& state);

// The wait before try number `attempt` + 1 (attempt >= 1 tries made):
// `first` doubled per try, at most kMaxBackoff, and then a random part of
// up to half of it taken off (`jitter` in [0, 1)), so that jobs failed
// together do not come back together.
std::chrono::milliseconds backoff(std::chrono::seconds first, int attempt, double jitter);

// What a job does after a checkout operation ended so.
enum class Next { Continue, Retry, Fail };
Next nextAfter(const payment::CheckoutOutcome& outcome);

// The payment status a query by order number answered ("payment" ->
// "status" as a number); none when the answer has none.
std::optional<int> statusDaResposta(const std::string& answer);

}  // namespace trelvo::settlement
