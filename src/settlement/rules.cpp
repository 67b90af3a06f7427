/*
 * Decides from values alone whether an order is to be captured, how long to wait before another
 * try and whether a failed operation deserves one, and digs the payment status out of a gateway
 * answer. It keeps no state between calls.
 */
#include "settlement/rules.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "payment/checkout_rules.h"

namespace trelvo::settlement {

bool captureDue(CapturePolicy policy, const CardState& state) {
  if (policy == CapturePolicy::Off) return false;
  if (state.cartaoSituacao != "A" || state.ultimoStatus != kStatusAutorizado) return false;
  if (state.orderNumberLink.empty()) return false;
  return policy == CapturePolicy::Authorized || state.faturado;
}

std::chrono::milliseconds backoff(std::chrono::seconds first, int attempt, double jitter) {
  using std::chrono::milliseconds;
  // With `first` 60 s and attempt 3, two doublings give 240 s, if the cap allows it; jitter 0.5
  // takes a quarter off and leaves 180 s.
  const int doublings = std::clamp(attempt - 1, 0, 30);
  const double full = std::min(static_cast<double>(first.count()) * std::pow(2.0, doublings),
                               static_cast<double>(kMaxBackoff.count())) *
                      1000.0;
  // Applied after the cap, so waits that reached the cap still spread between half of it and all
  // of it.
  const double j = std::clamp(jitter, 0.0, 1.0);
  return milliseconds(static_cast<long long>(full - full * 0.5 * j));
}

Next nextAfter(const payment::CheckoutOutcome& outcome) {
  if (outcome.ok()) return Next::Continue;
  return outcome.transient() ? Next::Retry : Next::Fail;
}

std::optional<int> statusDaResposta(const std::string& answer) {
  const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto payment = parsed.find("payment");
  if (payment == parsed.end() || !payment->is_object()) return std::nullopt;
  const auto status = payment->find("status");
  if (status == payment->end() || !status->is_string()) return std::nullopt;
  return payment::RetornaStatusCode(status->get<std::string>());
}

}  // namespace trelvo::settlement
