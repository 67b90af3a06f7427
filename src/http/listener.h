#pragma once
// The HTTP listener: single-threaded Boost.Asio reactors (one io_context and
// one thread each) serve the connections; the request handler runs on a
// separate worker pool (handlers may block on the database), or inline on the
// reactor for requests the owner declares quick. Idle keep-alive connections
// hold no thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "http/message.h"

namespace trelvo::http {

// Reactor threads by default: one per core, at least 1 and at most 16.
inline std::size_t defaultIoThreads() {
  const std::size_t n = std::thread::hardware_concurrency();
  return n < 1 ? 1 : (n > 16 ? 16 : n);
}

// True when the request may be answered on the reactor thread itself: the
// handler must then neither block nor take long (no database, no network).
using InlinePredicate = std::function<bool(const Request&)>;

struct ListenerLimits {
  std::size_t maxHeaderBytes = 16 * 1024;
  std::size_t maxBodyBytes = 8 * 1024 * 1024;  // larger bodies get 413
  std::chrono::seconds readTimeout{30};        // to receive a whole request
  std::chrono::seconds idleTimeout{60};        // keep-alive wait between requests
  std::size_t maxConnections = 10'000;         // beyond it new connections are closed
  std::size_t ioThreads = defaultIoThreads();  // reactors
  std::size_t workerThreads = 32;              // handlers running at once
};

class Listener {
 public:
  explicit Listener(Handler handler, ListenerLimits limits = {});
  // Requests for which runInline returns true skip the worker pool.
  Listener(Handler handler, ListenerLimits limits, InlinePredicate runInline);
  ~Listener();  // closes when active
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds the port on every local IPv4 address and, when the system has
  // IPv6, every local IPv6 address; starts serving. Port 0 picks a free one.
  // Throws std::runtime_error with the bind error when the port is taken.
  void start(unsigned short port);
  // Closes the listening sockets and every open client connection; waits
  // for the reactor threads to end, except one busy in an inline handler,
  // which ends on its own afterwards. Requests still running finish on their
  // own; their answers are dropped.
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
