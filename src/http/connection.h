#pragma once
// One client connection of the listener and the reactor that runs it
// (internal to src/http). A reactor is one io_context run by one network
// thread: it reads, parses and writes, and hands every request to the
// handler pool. A connection's operations need no strand; anything from
// another thread (an answer from the pool, a close on Stop) is posted to
// its context.

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "http/answer.h"
#include "http/handler_pool.h"
#include "http/listener.h"
#include "http/message.h"
#include "http/request_parser.h"

namespace trelvo::http::detail {

class Connection;

// What the listener and its connections share; outlives every connection
// because each holds it.
struct ListenerShared {
  ListenerShared(Handler h, ListenerLimits l) : handler(std::move(h)), limits(l) {}

  // Counts a new connection; false once the listener is stopping or full.
  bool add();
  // Counts a connection that replaces an idle one about to close.
  void addOverCap() { open.fetch_add(1); }
  void remove() { open.fetch_sub(1); }
  std::size_t count() const { return open.load(); }

  Handler handler;
  ListenerLimits limits;
  HandlerPool* pool = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> cap{1};
  // Orders idle keep-alive connections across reactors, oldest first.
  std::atomic<std::uint64_t> idleTicket{0};
};

using Clock = std::chrono::steady_clock;
inline constexpr std::uint64_t kNoIdle = std::numeric_limits<std::uint64_t>::max();

// One io_context and its thread. Deadlines are enforced by a coarse sweep
// of the reactor's connections instead of a timer re-armed per request.
struct Reactor {
  struct IdleEntry {
    std::uint64_t ticket;
    std::weak_ptr<Connection> connection;
  };
  using IdleList = std::list<IdleEntry>;

  Reactor() : ioc(1), sweepTimer(ioc) {}

  void start(std::chrono::milliseconds sweepPeriod);
  // Posted by Stop: closes every connection and lets the thread end.
  void shutdown();
  void attach(const std::shared_ptr<Connection>& c);
  // Closes the oldest idle keep-alive connection; false when there is none.
  bool closeOldestIdle();

  // Idle bookkeeping, on the reactor thread.
  IdleList::iterator addIdle(std::uint64_t ticket, std::weak_ptr<Connection> c);
  void removeIdle(IdleList::iterator pos);

  boost::asio::io_context ioc;
  boost::asio::steady_timer sweepTimer;
  std::chrono::milliseconds sweepPeriod{1000};
  std::vector<std::weak_ptr<Connection>> connections;  // reactor thread only
  IdleList idle;                                       // reactor thread only
  bool closing = false;                                // reactor thread only
  // Ticket of the oldest idle connection, for the acceptor to choose from.
  std::atomic<std::uint64_t> oldestIdle{kNoIdle};
  // Set by Stop before the shutdown is posted: an answer finished after it
  // is not sent.
  std::atomic<bool> stopping{false};
  std::atomic<bool> finished{false};        // the thread has left run()
  std::atomic<std::size_t> pendingJobs{0};  // requests out on the handler pool
  std::thread thread;

 private:
  void sweep();
  void publishOldest();
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<ListenerShared> shared,
             Reactor& reactor);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // On the reactor thread.
  void run();
  void close();
  // Closes the connection when its deadline has passed.
  void checkDeadline(Clock::time_point now);

 private:
  void setDeadline(std::chrono::milliseconds d);
  void doRead();
  void onRead(boost::beast::error_code ec, std::size_t n);
  void parseBuffered();
  void startRequest();
  void onReadError(boost::beast::error_code ec);
  void onRequest();
  void onHandled(Response& res);
  void onWritten(bool keepAlive);
  void failWith(int status);
  void doDrain();
  void shutdown();
  void setIdle(bool idle);

  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<ListenerShared> shared_;
  Reactor& reactor_;
  boost::beast::flat_buffer buffer_;
  Request req_;
  std::optional<RequestParser> parser_;
  Answer answer_;
  std::string remoteAddress_;
  unsigned short localPort_ = 0;
  bool keepAlive_ = false;
  bool firstRequest_ = true;
  bool continueSent_ = false;
  std::optional<Reactor::IdleList::iterator> idlePos_;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::size_t drained_ = 0;
  std::array<char, 4096> scratch_{};
};

}  // namespace trelvo::http::detail
