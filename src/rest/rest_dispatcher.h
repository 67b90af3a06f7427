#pragma once
// The REST transport: takes every request whose path matches "datasnap*",
// maps verb and path to a server method, binds the arguments, runs the call
// inside its session and writes the "result" or "error" envelope.

#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "rest/rest_call.h"
#include "rest/server_class.h"
#include "rest/session.h"

namespace trelvo::rest {

inline constexpr std::string_view kSessionExpiredReason = "Session has expired";
inline constexpr std::string_view kSessionExpiredText =
    "The specified session has expired due to inactivity or was an invalid Session ID";
// Answered with status 503 when the session table is full of sessions
// that are all in a call.
inline constexpr std::string_view kTooManySessionsText =
    "The server cannot open a new session now: the session limit has been reached.";

// The session identifier a request names: query parameter "sid", else
// "SESSIONID", else the "dssession=" item of a Pragma header; empty if none.
std::string requestSessionId(const http::Request& req);

class RestDispatcher {
 public:
  RestDispatcher(DSServer& server, SessionManager& sessions);

  // True when the request belongs to the transport: its path begins with
  // "/datasnap", compared exactly, as the web actions compare theirs.
  bool matches(const http::Request& req) const;
  // Serves a request that matches(). It may wait for the session's previous
  // call and for the database, so it runs on a handler thread.
  void handle(const http::Request& req, http::Response& res);

 private:
  // An operation's result, written inside {"result":[...]}, or the text of
  // the {"error":...} envelope.
  struct Outcome {
    int status;
    Json result;
    std::string error;
    bool isResult = false;
  };

  static Outcome failure(int status, std::string text);
  static void writeOutcome(http::Response& res, const Outcome& outcome);
  void serve(const http::Request& req, http::Response& res);
  // A call inside its session: operation look-up, instance, arguments,
  // the operation itself.
  Outcome call(const http::Request& req, const CallPath& path, Session& session);
  // Runs the operation on the instance its class's life cycle names.
  Outcome invoke(const ServerClass& cls, const ServerMethod& method, const http::Request& req,
                 const CallPath& path, int successStatus, Session& session);

  DSServer& server_;
  SessionManager& sessions_;
};

}  // namespace trelvo::rest
