#pragma once
// Statements that Oracle runs as one anonymous PL/SQL block. SQLite has no
// blocks, so the sqlite text of such a statement is its statements
// separated by kBlockSeparator; runBlock() runs them in one transaction,
// binding to each the parameters it names.

#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/statement.h"

namespace trelvo::db {

inline constexpr const char* kBlockSeparator = ";\n";

using BlockParams = std::vector<std::pair<std::string, Value>>;

// Runs a block with these parameters: on Oracle as one statement, on
// SQLite as its statements in one transaction (rolled back when one
// fails). A parameter the text does not name is not bound. Throws the db
// layer's errors.
void runBlock(Connection& connection, const Statement& block, const BlockParams& params);

}  // namespace trelvo::db
