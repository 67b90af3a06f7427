/*
 * Maps an operation name given by an operator to a member function of the checkout client and runs
 * it for one order. A single table feeds the lookup, the usage text and the published list of
 * names, so the three agree. The arguments are checked before the configuration is read, which
 * lets help and usage errors work without a config.ini. Only then is a client built, and its
 * result text decides the exit status.
 */
#include "payment/checkout_command.h"

#include <algorithm>

#include "db/config.h"
#include "payment/cielo_checkout.h"

namespace trelvo::payment {

namespace {

using Operation = std::string (TCieloCheckout::*)(const std::string&, std::string&);

struct Entry {
  const char* name;
  Operation operation;
};

// A new operation needs only a row here, provided its signature matches Operation. The row order
// is what usage() and checkoutCommandOperations() show.
constexpr Entry kOperations[] = {
    {"CriarLinkPagamento", &TCieloCheckout::CriarLinkPagamento},
    {"AtualizarLinkPagamento", &TCieloCheckout::AtualizarLinkPagamento},
    {"ConsultarLinkPagamento", &TCieloCheckout::ConsultarLinkPagamento},
    {"ExcluirLinkPagamento", &TCieloCheckout::ExcluirLinkPagamento},
    {"ConsultarPagamentoIDLink", &TCieloCheckout::ConsultarPagamentoIDLink},
    {"ConsultarPagamentoCheckoutOrderNumber",
     &TCieloCheckout::ConsultarPagamentoCheckoutOrderNumber},
    {"CapturarTransacao", &TCieloCheckout::CapturarTransacao},
    {"CancelarTransacao", &TCieloCheckout::CancelarTransacao},
};

void usage(std::ostream& os) {
  os << "usage: trelvo-checkout OPERATION SEQUENCIAL_PEDIDO\n"
        "       trelvo-checkout settlement list [failed|pending|running|done]\n"
        "       trelvo-checkout settlement retry JOB|all-failed\n"
        "       trelvo-checkout --help\n\n"
        "Runs one card-gateway operation for the order SEQUENCIAL_PEDIDO, with the\n"
        "database of config.ini in the working directory. Prints the result (\"OK\" or\n"
        "the failure) on the first line and the gateway's answer after it; exits 0\n"
        "when the result is \"OK\", 1 otherwise, 2 for a usage error.\n\n"
        "Operations:\n";
  for (const Entry& e : kOperations) os << "  " << e.name << "\n";
}

}  // namespace

const std::vector<std::string>& checkoutCommandOperations() {
  // Built once, on the first call, so the returned reference stays valid for later callers.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const Entry& e : kOperations) v.emplace_back(e.name);
    return v;
  }();
  return names;
}

int runCheckoutCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                       const std::string& configPath) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    usage(out);
    return kCommandOk;
  }
  const Entry* entry = nullptr;
  if (args.size() == 2) {
    for (const Entry& e : kOperations) {
      if (args[0] == e.name) entry = &e;
    }
  }
  // entry is set only when there are exactly two arguments, so the short circuit keeps args[1]
  // from being read out of range.
  if (!entry || args[1].empty()) {
    usage(err);
    return kCommandUsage;
  }
  // The connectors work as config.ini's user, as the service module does.
  const db::DatabaseConfig config = db::readDatabaseConfig(configPath);
  CheckoutOptions options;
  options.configPath = configPath;
  options.login = connectorLogin(config.connection);
  TCieloCheckout checkout(options);
  std::string answer;
  const std::string result = (checkout.*(entry->operation))(args[1], answer);
  out << result << "\n";
  if (!answer.empty()) out << answer << "\n";
  out.flush();
  // Any result text other than exactly "OK" gives exit status 1.
  return result == "OK" ? kCommandOk : kCommandFailed;
}

}  // namespace trelvo::payment
