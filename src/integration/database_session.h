#pragma once
// The service module's database sessions: connections come from the pools
// of db/erp_session.h, and every new connection runs the session set-up
// (application role, then the NLS block) before first use.

#include "db/erp_session.h"

namespace trelvo::integration {

using db::SessionPools;

}  // namespace trelvo::integration
