#pragma once
// Request routing of the stand-in: the service's API, the payment page and
// the control paths. Each returns the whole answer.

#include "gateway/gateway_sandbox.h"
#include "gateway/store.h"
#include "http/message.h"

namespace trelvo::sandbox::gateway::detail {

Answer routeApi(Store& store, const http::Request& req);
Answer routePayPage(Store& store, const http::Request& req);
Answer routeControl(GatewaySandbox& sandbox, const http::Request& req);

bool startsWith(std::string_view text, std::string_view prefix);

}  // namespace trelvo::sandbox::gateway::detail
