#include "server/application.h"

#include "common/diag_log.h"
#include "common/regional.h"
#include "db/config.h"
#include "integration/ttintegracao.h"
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

}  // namespace

void loadRegionalSettings(const std::string& configPath) {
  common::setRegional(db::readDatabaseConfig(configPath).regional);
}

// Declared in the order they are created; destroyed in reverse, so the pool
// goes before the session table and the container.
struct Application::Impl {
  explicit Impl(rest::SessionLimits limits)
      : server(makeContainer()),
        sessions(limits),
        pool(web::WebContext{web::webRootDir(), server, sessions}) {}

  rest::DSServer server;
  rest::SessionManager sessions;
  web::WebModulePool pool;
};

namespace {

rest::SessionLimits sessionLimits(const std::string& configPath) {
  rest::SessionLimits limits;
  limits.maxSessions = db::readDatabaseConfig(configPath).maxSessions;
  return limits;
}

}  // namespace

Application::Application(const std::string& configPath)
    : impl_(std::make_unique<Impl>(sessionLimits(configPath))) {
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

rest::SessionManager& Application::sessions() {
  return impl_->sessions;
}

http::Handler Application::handler() {
  return [impl = impl_.get()](const http::Request& req, http::Response& res) {
    impl->pool.serve(req, res);
  };
}

}  // namespace trelvo::server
