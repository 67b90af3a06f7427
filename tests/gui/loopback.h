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
// nothing when the connection is refused.
std::optional<std::string> httpGet(unsigned short port, const std::string& path);

}  // namespace trelvo::gui::test
