#include "server/server_control.h"

#include <limits>
#include <stdexcept>

#include "common/log_sink.h"
#include "common/text.h"
#include "rest/session.h"

namespace trelvo::server {

namespace {

// Whole-text integer conversion: blanks around the number are allowed,
// anything else is refused with the conversion message.
long long toInteger(std::string_view text) {
  const auto value = common::parseInteger<long long>(text, common::kSpacesAndTabs);
  if (!value) {
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
  }
  return *value;
}

}  // namespace

void TerminateThreads() {
  if (auto* manager = rest::SessionManager::instance()) manager->terminateAll();
}

ServerControl::ServerControl(http::Handler handler, common::LogSink& log,
                             http::ListenerLimits limits, http::InlinePredicate runInline)
    : handler_(std::move(handler)),
      log_(log),
      limits_(limits),
      listener_(std::make_unique<http::Listener>(handler_, limits_, std::move(runInline))) {}

ServerControl::~ServerControl() = default;

bool ServerControl::active() const {
  return listener_->active();
}

unsigned short ServerControl::port() const {
  return listener_->port();
}

void ServerControl::StartServer(std::string_view portText) {
  if (listener_->active()) return;
  const long long port = toInteger(portText);
  // A TCP port is 16 bits; a larger number must not wrap to another port.
  if (port < 0 || port > std::numeric_limits<unsigned short>::max()) {
    throw std::invalid_argument("'" + std::string(portText) + "' is not a valid port number");
  }
  listener_->start(static_cast<unsigned short>(port));
  log_.Monitoragem("Server Iniciado");
}

void ServerControl::Stop() {
  TerminateThreads();
  listener_->stop();
}

}  // namespace trelvo::server
