#pragma once
// The service module's database sessions: connections come from the pools
// of db/erp_session.h, and every new connection runs the session set-up
// (application role, then the NLS block) before first use.

#include <string>

#include "db/erp_session.h"

namespace trelvo::integration {

using db::scrubSecrets;
using db::SessionPools;

// The after-connect handler of every new connection: the session set-up.
// Throws db::DatabaseError with the driver's message, never carrying the
// role password.
void conexaoAfterConnect(db::Connection& connection, const std::string& rolePassword);

}  // namespace trelvo::integration
