#pragma once
// Plain loopback sockets for the window tests: a port held busy, and one
// HTTP exchange with the listener the window started.

#include <optional>
#include <string>

namespace trelvo::gui::test {

// Listens on 127.0.0.1 on a free port until destroyed.
class BusyPort {
 public:
  BusyPort();
  ~BusyPort();
  BusyPort(const BusyPort&) = delete;
  BusyPort& operator=(const BusyPort&) = delete;

  unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// Sends "GET <path>" to 127.0.0.1:port and returns the whole answer, or
// nothing when the connection is refused. `source`: the loopback address to
// connect from (each one is a peer of its own to the listener).
std::optional<std::string> httpGet(unsigned short port, const std::string& path,
                                   const char* source = "127.0.0.1");

// A connection from `source` to 127.0.0.1:port that sends nothing, open
// until destroyed.
class SilentConnection {
 public:
  SilentConnection(unsigned short port, const char* source);
  ~SilentConnection();
  SilentConnection(const SilentConnection&) = delete;
  SilentConnection& operator=(const SilentConnection&) = delete;

  // True when the listener closes it within 5 seconds.
  bool closedByListener();

 private:
  int fd_ = -1;
};

}  // namespace trelvo::gui::test
