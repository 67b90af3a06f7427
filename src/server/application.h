#pragma once
// Process start-up shared by the headless runner and the window program:
// the server container (dispatcher with TTIntegracao registered),
// the session manager and the web module factory, created before any
// listener or window, and torn down after them.

#include <chrono>
#include <memory>
#include <string>

#include "http/listener.h"
#include "http/message.h"
#include "rest/session.h"

namespace trelvo::settlement {
class SettlementService;
}

namespace trelvo::server {

// Takes the "Regional" section of config.ini as the process's regional
// settings and the "Log" section as the log's line cap and its documents'
// retention (defaults where the file or a key is absent). Called once at
// start-up, before anything formats a number, a date or a log line.
void loadProcessSettings(const std::string& configPath = "./config.ini");

class Application {
 public:
  // Takes the session limit ("MaxSessions") from the configuration file.
  explicit Application(const std::string& configPath = "./config.ini");
  ~Application();  // terminates every session, then frees the container

  rest::SessionManager& sessions();
  // The gateway notifications, the queue, its workers and the sweep.
  settlement::SettlementService& settlement();
  // The listener's limits from the configuration file: handlers sized for
  // the database pool ("PoolSize"), "MaxConnectionsPerPeer".
  http::ListenerLimits listenerLimits() const;
  // The request handler the listener calls: serves each request with a web
  // module instance taken from a pool.
  http::Handler handler();

  // A stop that lets the balancer move away first: /readyz answers 503
  // from now on; every call is still served.
  void startDraining();
  // Waits until no call is in flight, at most until `deadline`; each call
  // still running then is logged by name. True when none was left.
  bool finishCalls(std::chrono::steady_clock::time_point deadline);
  // [Server] DrainSeconds and StopTimeoutSeconds as read at start-up.
  std::chrono::seconds drainTime() const;
  std::chrono::seconds stopTimeout() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo::server
