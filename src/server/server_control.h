#pragma once
// The server control core behind the window and the headless runner: the
// listener with its two states, Start and Stop, and TerminateThreads.

#include <memory>
#include <string>
#include <string_view>

#include "http/listener.h"
#include "http/message.h"

namespace trelvo::rest {
class SessionManager;
}
namespace trelvo::common {
class LogSink;
}

namespace trelvo::server {

// Ends every REST session, releasing its service instances; nothing when no
// session manager exists.
void TerminateThreads();

class ServerControl {
 public:
  ServerControl(http::Handler handler, common::LogSink& log, http::ListenerLimits limits = {});
  ~ServerControl();

  bool active() const;
  unsigned short port() const;

  // Start: nothing when active; otherwise the port text is converted to an
  // integer (std::invalid_argument with the conversion message when it is
  // not one, e.g. "'80a' is not a valid integer value"), the listener is
  // activated (std::runtime_error on a bind error) and "Server Iniciado" is
  // logged. On any failure the listener stays inactive and nothing is logged.
  void StartServer(std::string_view portText);
  // Stop: TerminateThreads, deactivate, remove bindings. Logs nothing.
  void Stop();

 private:
  http::Handler handler_;
  common::LogSink& log_;
  http::ListenerLimits limits_;
  std::unique_ptr<http::Listener> listener_;
};

}  // namespace trelvo::server
