/*
 * Gathers pointers to the program's SQL statements: the server's own in one list, and those of all
 * five modules joined into one vector.
 */
#include "server/statements.h"

#include "db/erp_session.h"
#include "integration/statements.h"
#include "payment/statements.h"
#include "server/console_erp.h"
#include "server/health.h"
#include "server/self_check.h"
#include "settlement/erp_orders.h"

namespace trelvo::server {

// A new server statement must be entered here, or allStatements will not contain it.
db::StatementList serverStatements() {
  static constexpr const db::Statement* kAll[] = {&kReadyPing, &kApisCheckout,
                                                  &kConsolePedidosCartao, &kConsoleHistoricoCartao,
                                                  &kConsoleLogIntegracao};
  return kAll;
}

// Copies pointers, not statements; a statement listed twice would appear twice.
std::vector<const db::Statement*> allStatements() {
  std::vector<const db::Statement*> all;
  for (const db::StatementList list :
       {db::erpStatements(), integration::moduleStatements(), payment::paymentStatements(),
        settlement::settlementStatements(), serverStatements()}) {
    all.insert(all.end(), list.begin(), list.end());
  }
  return all;
}

}  // namespace trelvo::server
