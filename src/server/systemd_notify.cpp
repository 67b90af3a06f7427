#include "server/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/diag_log.h"

// The protocol is a single datagram; writing it here spares the server a
// dependency on libsystemd, and the package runs where systemd is absent.

namespace trelvo::server {

namespace {

class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool notifyServiceManager(std::string_view socketName, std::string_view state) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const bool abstract = !socketName.empty() && socketName.front() == '@';
  const bool usable = !socketName.empty() && (socketName.front() == '/' || abstract) &&
                      socketName.size() < sizeof(address.sun_path);
  if (!usable) {
    common::diagWarn("server",
                     "NOTIFY_SOCKET is not a usable socket name; service manager not told");
    return false;
  }
  std::memcpy(address.sun_path, socketName.data(), socketName.size());
  // An abstract name starts with a NUL byte and is as long as given, not
  // NUL-terminated.
  if (abstract) address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size() +
                                             (abstract ? 0 : 1));
  Socket socket;
  if (socket.fd() < 0) return false;
  const ssize_t sent = ::sendto(socket.fd(), state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
  if (sent != static_cast<ssize_t>(state.size())) {
    common::diagWarn("server",
                     "service manager notification failed: " + std::string(std::strerror(errno)));
    return false;
  }
  return true;
}

bool notifyServiceManager(std::string_view state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || !*name) return false;
  return notifyServiceManager(name, state);
}

}  // namespace trelvo::server
