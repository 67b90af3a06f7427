#pragma once
// Internal: the groups of functions installRoutines() registers on each
// connection.

#include <string>

#include "erp/connection_state.h"

namespace trelvo::erp {

void registerOracleFunctions(ConnectionState& state);
void registerSessionRoutines(ConnectionState& state);
void registerCustomerRoutines(ConnectionState& state);
void registerOrderRoutines(ConnectionState& state);
void registerLockRoutines(ConnectionState& state);

// The session's user: the login the check accepted, else the database's
// stored login user.
std::string sessionUser(ConnectionState& state);

}  // namespace trelvo::erp
