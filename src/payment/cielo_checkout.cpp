// TCieloCheckout: construction and the connectors of its operations.

#include "payment/cielo_checkout.h"

namespace trelvo::payment {

// Keeps the caller's options and derives connector options from them, so connectors built from one
// instance share its client, configuration path and login.
TCieloCheckout::TCieloCheckout(CheckoutOptions options) : options_(std::move(options)) {}

TCieloCheckout::~TCieloCheckout() = default;

ConnectorOptions TCieloCheckout::connectorOptions() const {
  ConnectorOptions o;
  o.client = options_.client;
  o.pools = options_.pools;
  o.configPath = options_.configPath;
  o.login = options_.login;
  return o;
}

ConnectorOptions TCieloCheckout::tokenConnectorOptions() const {
  ConnectorOptions o = connectorOptions();
  // Falls back to the token pools, not to options_.pools, even when only the latter was given.
  o.pools = options_.tokenPools ? options_.tokenPools : &tokenConnectorPools();
  return o;
}

}  // namespace trelvo::payment
