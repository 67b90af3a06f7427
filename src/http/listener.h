#pragma once
// The HTTP listener: one Boost.Asio io_context run by a pool of threads.
// The thread that reads a request runs its handler and writes the answer,
// so the common path hands nothing from thread to thread. A handler may
// block (a lock, a disk, the database, the gateway): before one starts, the
// pool makes sure enough other threads are left to read and write every
// other connection, starting one when it must. Idle keep-alive connections
// hold no thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "http/message.h"

namespace trelvo::http {

// Cores this process may run on: its CPU affinity mask (taskset, cgroup
// cpusets), not the machine's core count; at least 1.
std::size_t affinityCores();

// Threads kept free to read and write while handlers run: one per core the
// process may run on, at most 16.
std::size_t defaultIoThreads();

// Handlers running at once by default: enough for every pooled database
// connection to be busy while the cores still serve calls that need none
// (files, pages, calls waiting for their session's turn).
std::size_t defaultHandlerThreads(std::size_t databasePool = 16);

struct ListenerLimits {
  std::size_t maxHeaderBytes = 16 * 1024;
  std::size_t maxBodyBytes = 8 * 1024 * 1024;  // larger bodies get 413
  // The header of a connection's first request must arrive within this;
  // a peer holding connections open without a request loses them soon.
  std::chrono::seconds firstHeaderTimeout{10};
  std::chrono::seconds readTimeout{30};  // to receive a whole request once it started
  std::chrono::seconds idleTimeout{60};  // keep-alive wait between requests
  // At the cap the oldest idle keep-alive connection makes room for a new
  // one; with none idle the new one is closed. Start lowers the cap below
  // the process's descriptor limit.
  std::size_t maxConnections = 10'000;
  // Connections one peer address may hold at once ("MaxConnectionsPerPeer");
  // 0: a tenth of the connection cap, at least 64 (never above the cap).
  // A peer's further connections are closed at once.
  std::size_t maxConnectionsPerPeer = 0;
  std::size_t ioThreads = defaultIoThreads();
  // Handlers running at once; beyond it requests wait in order for one to
  // end. Threads start only as requests need them.
  std::size_t workerThreads = defaultHandlerThreads();
};

// The per-peer connection cap in force for a connection cap.
std::size_t peerConnectionCap(const ListenerLimits& limits, std::size_t connectionCap);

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
  // Keep-alive connections waiting for their next request: those a new
  // connection at the cap may replace.
  std::size_t idleConnections() const;
  // Connections served at once (maxConnections, lowered at Start to fit
  // the descriptor limit).
  std::size_t connectionCap() const;
  // Connections one peer may hold (see maxConnectionsPerPeer).
  std::size_t peerCap() const;
  // Threads started so far beyond the ioThreads kept for the network: those
  // the handlers needed.
  std::size_t handlerThreads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo::http
