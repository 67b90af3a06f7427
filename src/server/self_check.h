#pragma once
// `trelvo-server --check`: proves, before the service is started, that the
// configuration reaches the ERP the way a REST call does (connect, then the
// session set-up with the application role) and that the card gateway of
// the ERP's integration tables is set up and answers. One line per check:
// "ok   ...", "FAIL ..." or "skip ..." (a check that needs a failed one).
// No line ever holds a password or a gateway secret.

#include <chrono>
#include <iosfwd>
#include <string>

#include "db/config.h"
#include "db/statement.h"

namespace trelvo::server {

// The APIs that billing types send card payments to (the checkout kind).
inline constexpr db::Statement kApisCheckout{
    "ApisCheckout",
    "SELECT DISTINCT EC.ID_INTEGRACAO_API FROM VELMORA_FIN.ESPECIE_COBRANCA EC WHERE "
    "EC.TIPO_INTEGRACAO_API = 1 AND EC.ID_INTEGRACAO_API IS NOT NULL ORDER BY 1"};

struct SelfCheckOptions {
  std::string configPath = db::kDefaultConfigPath;
  // How long the gateway's address may take to answer.
  std::chrono::milliseconds gatewayConnectTimeout{3'000};
  std::chrono::milliseconds gatewayTotalTimeout{5'000};
};

// Runs every check, writing its lines to `out`; true when all passed.
bool runSelfCheck(std::ostream& out, const SelfCheckOptions& options = {});

// The URL without a user or password before its host, for printing.
std::string urlForDisplay(const std::string& url);

}  // namespace trelvo::server
