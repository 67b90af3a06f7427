#include "server/application.h"

#include "common/diag_log.h"
#include "common/log_document.h"
#include "common/log_sink.h"
#include "common/regional.h"
#include "db/config.h"
#include "integration/ttintegracao.h"
#include "server/metrics_endpoint.h"
#include "settlement/service.h"
#include "web/web_module.h"
#include "web/web_root.h"

namespace trelvo::server {

namespace {

rest::DSServer makeContainer() {
  rest::DSServer server;
  integration::registerTTIntegracao(server);
  server.start();
  return server;
}

rest::SessionLimits sessionLimits(const db::DatabaseConfig& config) {
  rest::SessionLimits limits;
  limits.maxSessions = config.maxSessions;
  return limits;
}

}  // namespace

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
        settlement(configPath) {}

  rest::DSServer server;
  rest::SessionManager sessions;
  web::WebModulePool pool;
  MetricsAccess metricsAccess;
  MetricsCollector metricsCollector;  // after the sessions it reads, so it goes first
  // Its workers stop before anything else goes.
  settlement::SettlementService settlement;
};

Application::Application(const std::string& configPath)
    : impl_(std::make_unique<Impl>(db::readDatabaseConfig(configPath), configPath)) {
  common::diagInfo("server", "started; at most " + std::to_string(sessions().limits().maxSessions) +
                                 " sessions");
}

Application::~Application() {
  // Sessions end first: their service instances release their connections
  // while everything they may use still exists.
  impl_->sessions.terminateAll();
  impl_.reset();
}

rest::DSServer& Application::dsServer() {
  return impl_->server;
}

settlement::SettlementService& Application::settlement() {
  return impl_->settlement;
}

rest::SessionManager& Application::sessions() {
  return impl_->sessions;
}

http::Handler Application::handler() {
  return [impl = impl_.get()](const http::Request& req, http::Response& res) {
    if (req.path == kMetricsPath) return serveMetrics(impl->metricsAccess, req, res);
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

}  // namespace trelvo::server
