/*
 * Builds the server's long-lived objects from one configuration file and routes each request to
 * the part that answers it. The constructor turns the file into a DatabaseConfig and builds Impl
 * from it; handler() then returns a closure over that Impl. Metrics and health requests are
 * answered before a request is counted as in flight, and the rest are counted. A stop uses
 * startDraining() to turn readiness off and finishCalls() to wait for the counted calls; the
 * destructor ends the sessions before it frees Impl.
 */
#include "server/application.h"

#include "common/diag_log.h"
#include "common/log_document.h"
#include "common/log_sink.h"
#include "common/regional.h"
#include "db/config.h"
#include "integration/ttintegracao.h"
#include "rest/server_class.h"
#include "server/console_endpoint.h"
#include "server/health.h"
#include "server/metrics_endpoint.h"
#include "settlement/service.h"
#include "web/web_module.h"
#include "web/web_root.h"

namespace trelvo::server {

namespace {

// Registers on a local server and returns it by value, so Impl::server already knows its classes
// when the pool is built from it.
rest::DSServer makeContainer() {
  rest::DSServer server;
  integration::registerTTIntegracao(server);
  return server;
}

rest::SessionLimits sessionLimits(const db::DatabaseConfig& config) {
  rest::SessionLimits limits;
  limits.maxSessions = config.maxSessions;
  limits.maxSessionsPerPeer = config.maxSessionsPerPeer;
  return limits;
}

}  // namespace

// Reads the file separately from the Application constructor, so both need the same path to agree.
void loadProcessSettings(const std::string& configPath) {
  const db::DatabaseConfig config = db::readDatabaseConfig(configPath);
  common::setRegional(config.regional);
  common::logSink().setMaxLines(config.logMaxLines);
  common::logDocuments().setRetention(config.logRetention);
}

// Declared in the order they are created; destroyed in reverse, so the pool
// goes before the session table and the container.
struct Application::Impl {
  Impl(const db::DatabaseConfig& config, const std::string& configPath)
      : server(makeContainer()),
        sessions(sessionLimits(config)),
        pool(web::WebContext{web::webRootDir(), server, sessions}),
        metricsAccess(config.metricsAllow),
        metricsCollector(sessions),
        readiness(configPath),
        drainTime(config.drainSeconds),
        stopTimeout(config.stopTimeoutSeconds),
        settlement(configPath),
        console(metricsAccess, settlement, configPath) {
    // Only these two limits are set here; any other field of the listener's limits keeps its
    // default.
    listener.workerThreads = http::defaultHandlerThreads(config.poolSize);
    listener.maxConnectionsPerPeer = config.maxConnectionsPerPeer;
  }

  rest::DSServer server;
  rest::SessionManager sessions;
  web::WebModulePool pool;
  MetricsAccess metricsAccess;
  MetricsCollector metricsCollector;  // after the sessions it reads, so it goes first
  Readiness readiness;
  // Raised by handler() for each counted request and waited on by finishCalls().
  CallsInFlight calls;
  const std::chrono::seconds drainTime;
  const std::chrono::seconds stopTimeout;
  http::ListenerLimits listener;
  // Its workers stop before anything else goes.
  settlement::SettlementService settlement;
  // Built from metricsAccess and settlement, so it is declared after both and destroyed before
  // them.
  Console console;
};

Application::Application(const std::string& configPath)
    : impl_(std::make_unique<Impl>(db::readDatabaseConfig(configPath), configPath)) {
  // Logged once Impl is complete, so a constructor that throws leaves no "started" line.
  common::diagInfo("server", "started; at most " + std::to_string(sessions().limits().maxSessions) +
                                 " sessions");
}

Application::~Application() {
  // Sessions end first: their service instances release their connections
  // while everything they may use still exists.
  impl_->sessions.terminateAll();
  impl_.reset();
}

settlement::SettlementService& Application::settlement() {
  return impl_->settlement;
}

rest::SessionManager& Application::sessions() {
  return impl_->sessions;
}

http::ListenerLimits Application::listenerLimits() const {
  return impl_->listener;
}

http::Handler Application::handler() {
  // The closure holds a bare pointer to Impl, so it must not be called once the Application is
  // destroyed.
  return [impl = impl_.get()](const http::Request& req, http::Response& res) {
    // Probes are answered before the count below, so they can't keep finishCalls() waiting.
    if (req.path == kMetricsPath) return serveMetrics(impl->metricsAccess, req, res);
    if (req.path == kLivezPath || req.path == kReadyzPath) {
      return serveHealth(impl->metricsAccess, impl->readiness, req, res);
    }
    // A named object, so it lasts until the closure returns, whichever branch answers.
    const CallsInFlight::Call inFlight(impl->calls, req.method, req.path);
    if (Console::matches(req)) return impl->console.serve(req, res);
    if (req.path == settlement::kNotificationPath) {
      return impl->settlement.serveNotification(settlement::NotificationKind::Completion, req, res);
    }
    if (req.path == settlement::kStatusPath) {
      return impl->settlement.serveNotification(settlement::NotificationKind::StatusChange, req,
                                                res);
    }
    impl->pool.serve(req, res);
  };
}

void Application::startDraining() {
  impl_->readiness.startDraining();
  // The drain time only goes into the log line here; waiting that long is left to the caller,
  // through drainTime().
  common::diagInfo("server", "draining: /readyz answers 503 for " +
                                 std::to_string(impl_->drainTime.count()) + " s");
}

bool Application::finishCalls(std::chrono::steady_clock::time_point deadline) {
  if (impl_->calls.waitIdle(deadline)) return true;
  // The list is read after the wait has failed, so a call that ends in between isn't logged, yet
  // the result is still false.
  for (const auto& [name, running] : impl_->calls.running()) {
    common::diagWarn("server", "call still running at stop: " + name + " (for " +
                                   std::to_string(running.count()) + " ms)");
  }
  return false;
}

std::chrono::seconds Application::drainTime() const {
  return impl_->drainTime;
}

std::chrono::seconds Application::stopTimeout() const {
  return impl_->stopTimeout;
}

}  // namespace trelvo::server
