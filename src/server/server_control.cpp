/*
 * Turns port text into a running HTTP listener and shuts it down again together with the REST
 * sessions. The constructor builds the listener without starting it; StartServer checks the port
 * and starts that same object, and Stop ends the sessions before stopping it.
 */
#include "server/server_control.h"

#include <limits>
#include <stdexcept>

#include "common/diag_log.h"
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

// Ends the sessions of the current session manager; without a manager it does nothing.
void TerminateThreads() {
  if (auto* manager = rest::SessionManager::instance()) manager->terminateAll();
}

// The listener is built from handler_ and limits_, as the handler parameter is moved from by then,
// so both members must be declared before listener_.
ServerControl::ServerControl(http::Handler handler, common::LogSink& log,
                             http::ListenerLimits limits)
    : handler_(std::move(handler)),
      log_(log),
      limits_(limits),
      listener_(std::make_unique<http::Listener>(handler_, limits_)) {}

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
  try {
    // The range check keeps this cast exact; 65616 would otherwise become port 80.
    listener_->start(static_cast<unsigned short>(port));
  } catch (const std::exception& e) {
    common::diagError("server",
                      "listener could not start on port " + std::to_string(port) + ": " + e.what());
    throw;
  }
  // Port 0 is accepted and lets the system choose, so the number is asked of the listener.
  common::diagInfo("server", "listening on port " + std::to_string(listener_->port()));
  log_.Monitoragem("Server Iniciado");
}

void ServerControl::Stop() {
  // Read before stopping; sessions end even if nothing was listening.
  const bool wasActive = listener_->active();
  TerminateThreads();
  listener_->stop();
  if (wasActive) common::diagInfo("server", "stopped; every session ended");
}

}  // namespace trelvo::server
