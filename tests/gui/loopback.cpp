/*
 * Blocking IPv4 sockets on loopback that let a test act as a client, or occupy a port, without any
 * HTTP library. Both client sides go through connectFrom, which binds the chosen source address
 * before connecting and sets the receive time-out that bounds later reads. BusyPort instead binds
 * and listens, and never accepts.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace trelvo::gui::test {

namespace {

sockaddr_in loopbackAddress(unsigned short port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A socket connected from `source` to 127.0.0.1:port, whose reads give up
// after `timeout`; -1 when refused.
int connectFrom(unsigned short port, const char* source, timeval timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    return -1;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Port 0 leaves the choice of source port to the kernel; only the address is fixed, by inet_pton
  // below.
  sockaddr_in from = loopbackAddress(0);
  sockaddr_in to = loopbackAddress(port);
  if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

BusyPort::BusyPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopbackAddress(0);
  socklen_t len = sizeof addr;
  // The bind asks for port 0, so the real port is known only afterwards, and getsockname must come
  // after bind to read it into addr.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(fd_, 1) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot hold a loopback port");
  }
  port_ = ntohs(addr.sin_port);
}

BusyPort::~BusyPort() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::optional<std::string> httpGet(unsigned short port, const std::string& path,
                                   const char* source) {
  const int fd = connectFrom(port, source, timeval{10, 0});
  if (fd < 0) {
    return std::nullopt;
  }
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  // Ends when the listener closes, as "Connection: close" asks, or when a read fails or waits
  // longer than 10 seconds. Either way the bytes received so far are returned, so the answer may
  // be partial or empty.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

SilentConnection::SilentConnection(unsigned short port, const char* source)
    : fd_(connectFrom(port, source, timeval{5, 0})) {
  if (fd_ < 0) {
    throw std::runtime_error("cannot connect to the listener");
  }
}

SilentConnection::~SilentConnection() {
  ::close(fd_);
}

// Waits for at most the 5 seconds set when connecting. A byte received also gives false, since the
// connection is then still open.
bool SilentConnection::closedByListener() {
  char c = 0;
  const ssize_t n = ::recv(fd_, &c, 1, 0);
  // A time-out leaves the connection open; an end or a reset closed it.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace trelvo::gui::test
