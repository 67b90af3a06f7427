/*
 * Hands every new connection and the role password to the ERP session set-up.
 */
#include "integration/database_session.h"

namespace trelvo::integration {

void conexaoAfterConnect(db::Connection& connection, const std::string& rolePassword) {
  db::setUpErpSession(connection, rolePassword);
}

}  // namespace trelvo::integration
