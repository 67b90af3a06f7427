#pragma once
// The statements the server sends of its own (the readiness probe, the
// self-check, the operator console), and every statement of the program,
// module by module, for the tests that check them all.

#include <vector>

#include "db/statement.h"

namespace trelvo::server {

db::StatementList serverStatements();

// The lists of the db layer, the service module, the payment code, the
// settlement and the server, in that order.
std::vector<const db::Statement*> allStatements();

}  // namespace trelvo::server
