#pragma once
// The HTTP listener: Boost.Asio for I/O on a couple of threads, the request
// handler on a separate worker pool (handlers may block on the database), so
// idle keep-alive connections hold no thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http/message.h"

namespace trelvo::http {

struct ListenerLimits {
  std::size_t maxHeaderBytes = 16 * 1024;
  std::size_t maxBodyBytes = 8 * 1024 * 1024;  // larger bodies get 413
  std::chrono::seconds readTimeout{30};          // to receive a whole request
  std::chrono::seconds idleTimeout{60};          // keep-alive wait between requests
  std::size_t maxConnections = 10'000;           // beyond it new connections are closed
  std::size_t ioThreads = 2;
  std::size_t workerThreads = 32;                // handlers running at once
};

class Listener {
 public:
  explicit Listener(Handler handler, ListenerLimits limits = {});
  ~Listener();  // closes when active
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds the port on every local IPv4 address and, when the system has
  // IPv6, every local IPv6 address; starts serving. Port 0 picks a free one.
  // Throws std::runtime_error with the bind error when the port is taken.
  void start(unsigned short port);
  // Closes the listening sockets and every open client connection; waits
  // for the I/O threads to end. Requests still running finish on their own.
  void stop();

  bool active() const;
  // The port actually bound (useful with port 0).
  unsigned short port() const;
  std::size_t openConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo::http
