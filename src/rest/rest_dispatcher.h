#pragma once
// The REST transport: takes every request whose path matches "datasnap*",
// maps verb and path to a server method, binds the arguments, runs the call
// inside its session and writes the "result" or "error" envelope.

#include "http/message.h"
#include "rest/server_class.h"
#include "rest/session.h"

namespace trelvo::rest {

class RestDispatcher {
 public:
  RestDispatcher(DSServer& server, SessionManager& sessions);

  // True when the request belongs to the transport (path matches "datasnap*").
  bool matches(const http::Request& req) const;
  // Serves a request that matches().
  void handle(const http::Request& req, http::Response& res);

 private:
  DSServer& server_;
  SessionManager& sessions_;
};

}  // namespace trelvo::rest
