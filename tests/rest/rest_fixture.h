#pragma once
// A DSServer with small test-only classes and TTIntegracao, a session
// manager and a dispatcher, plus helpers to send a request and read the
// session identifier back.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/message.h"
#include "rest/rest_dispatcher.h"
#include "rest/server_class.h"
#include "rest/session.h"

namespace trelvo::rest::test {

// What the test classes report, shared by every instance of a fixture.
struct Probe {
  std::atomic<int> inside{0};       // calls of Slow running now
  std::atomic<int> maxInside{0};    // most calls of Slow ever running together
  std::atomic<int> created{0};      // instances made by every class
  std::atomic<int> destroyed{0};    // instances destroyed
  std::atomic<int> failCreates{0};  // TFlaky creations left to fail
  std::atomic<bool> release{true};  // Slow returns once this is true
  std::atomic<int> entered{0};      // calls that reached Slow
};

// Registers:
//  TEcho (Session): Echo(Value), updateEcho(obj), acceptEcho(), cancelEcho(),
//    Pair(a, b), None(), Fail(), Count(), Store(name, value), Load(name),
//    Slow(), CreatedIn()
//  TFlaky (Session): Ping(); creation fails while failCreates > 0
//  TPerCall (Invocation): Count()
//  TShared (Server): Count()
//  TTIntegracao
void registerTestClasses(DSServer& server, Probe& probe);

http::Request makeRequest(std::string method, const std::string& target, std::string body = {});

// The identifier in a "dssession=<id>,dssessionexpires=<ms>" Pragma answer.
std::optional<std::string> answeredSessionId(const http::Response& res);

class RestFixture : public ::testing::Test {
 protected:
  explicit RestFixture(SessionLimits limits = {});

  http::Response send(const http::Request& req);
  http::Response send(std::string method, const std::string& target, std::string body = {});
  // Body parsed as JSON (ordered).
  static Json body(const http::Response& res);

  Probe probe_;
  DSServer server_;
  std::unique_ptr<SessionManager> sessions_;
  std::unique_ptr<RestDispatcher> dispatcher_;
};

}  // namespace trelvo::rest::test
