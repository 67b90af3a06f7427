#pragma once
// Opening a connection with the driver the settings name.

#include <memory>

#include "db/config.h"
#include "db/connection.h"

namespace trelvo::db {

// Throws DatabaseError with the driver's message when the database cannot
// be reached or refuses the login; DbError for an unknown driver name.
std::unique_ptr<Connection> openConnection(const ConnectionSettings& settings);

}  // namespace trelvo::db
