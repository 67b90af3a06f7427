// trelvo-checkout OPERATION SEQUENCIAL_PEDIDO: one card-gateway operation
// for one order, for operators (see checkout_command.h), and the
// settlement queue's list and retry (settlement/command.h).

#include <iostream>
#include <string>
#include <vector>

#include "common/regional.h"
#include "db/config.h"
#include "erp/routines.h"
#include "payment/checkout_command.h"
#include "settlement/command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "settlement") {
    return trelvo::settlement::runSettlementCommand({args.begin() + 1, args.end()}, std::cout,
                                                    std::cerr);
  }
  trelvo::common::setRegional(trelvo::db::readDatabaseConfig().regional);
  // The embedded ERP's routines, for a config.ini that names one.
  trelvo::erp::installRoutines();
  return trelvo::payment::runCheckoutCommand(args, std::cout, std::cerr);
}
