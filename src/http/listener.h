#pragma once
// The HTTP listener: single-threaded Boost.Asio reactors (one io_context and
// one network thread each) read, parse and write; every request handler runs
// on the handler pool, since a handler may block on a lock, a disk, the
// database or the gateway. Idle keep-alive connections hold no thread.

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

struct ListenerLimits {
  std::size_t maxHeaderBytes = 16 * 1024;
  std::size_t maxBodyBytes = 8 * 1024 * 1024;  // larger bodies get 413
  std::chrono::seconds readTimeout{30};        // to receive a whole request
  std::chrono::seconds idleTimeout{60};        // keep-alive wait between requests
  // At the cap the oldest idle keep-alive connection makes room for a new
  // one; with none idle the new one is closed. Start lowers the cap below
  // the process's descriptor limit.
  std::size_t maxConnections = 10'000;
  std::size_t ioThreads = defaultIoThreads();  // reactors
  // Handlers running at once; threads start only as requests need them.
  std::size_t workerThreads = 32;
};

class Listener {
 public:
  explicit Listener(Handler handler, ListenerLimits limits = {});
  ~Listener();  // closes when active
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds the port on every local IPv4 address and, when the system has
  // IPv6, every local IPv6 address; starts serving. Port 0 picks a free one.
  // Raises the soft descriptor limit as far as allowed and sets the
  // connection cap below it. Throws std::runtime_error with the bind error
  // when the port is taken.
  void start(unsigned short port);
  // Closes the listening sockets and every open client connection; waits
  // for the network threads to end. Requests still running finish on their
  // own; their answers are dropped.
  void stop();

  bool active() const;
  // The port actually bound (useful with port 0).
  unsigned short port() const;
  std::size_t openConnections() const;
  // Connections served at once (maxConnections, lowered at Start to fit
  // the descriptor limit).
  std::size_t connectionCap() const;
  // Handler threads started so far.
  std::size_t handlerThreads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo::http
