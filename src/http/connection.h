#pragma once
// One client connection of the listener and what the connections share
// (internal to src/http). Every connection lives on one io_context run by
// the serving threads; its reads and writes form one chain, so they need
// no strand. Other threads (the deadline sweep, Stop, a new connection at
// the cap) only ever shut the socket down, under the connection's own
// lock, and the chain sees that as an ended read or write.

#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "http/answer.h"
#include "http/listener.h"
#include "http/message.h"
#include "http/request_parser.h"

namespace trelvo::http::detail {

class Connection;

// The threads that run the io_context. A thread that read a request runs
// its handler itself; before it does, another thread must be serving the
// network (woken or started for it), so a handler that blocks never keeps
// another connection waiting. `free` threads start at once, one per core;
// a thread whose handler ends parks while more than one beyond that serve.
// Beyond `handlers` handlers at once, requests wait in order and a thread
// whose handler ends takes the next one.
class ServeThreads {
 public:
  ServeThreads(boost::asio::io_context& ioc, std::size_t free, std::size_t handlers);
  ~ServeThreads();  // joins every thread (the io_context must be stopped)

  void start();
  // True when the caller may run a handler now (leave() after it); false
  // at the handler cap.
  bool tryEnter();
  // At the cap: `job` runs on the thread of the next handler that ends.
  void enqueue(std::function<void()> job);
  void leave();

  std::size_t started() const;
  // Stop: parked threads leave (the io_context is stopped).
  void release();
  bool ended() const { return alive_.load() == 0; }
  // Every thread still alive is in a handler (after the io_context stopped).
  bool settled() const { return alive_.load() <= inHandler_.load(); }

 private:
  bool takeSlot();
  bool takeSlotLocked();
  std::size_t serving() const;
  void ensureServingLocked();
  void parkIfSpare();
  void runWaiting();
  void spawnLocked();
  void serve();

  boost::asio::io_context& ioc_;
  const std::size_t free_;
  const std::size_t handlers_;
  std::atomic<std::size_t> threads_{0};
  std::atomic<std::size_t> inHandler_{0};
  std::atomic<std::size_t> waiting_{0};
  std::atomic<std::size_t> alive_{0};
  std::atomic<std::size_t> parked_{0};
  std::atomic<std::size_t> woken_{0};  // parked threads told to go on
  bool stopping_ = false;
  std::condition_variable unpark_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> pool_;
};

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

  // Counts a connection of that peer; false when it holds its share.
  bool addPeer(const boost::asio::ip::address& peer);
  // Counts one that replaces an idle one of the same peer about to close.
  void addPeerOverCap(const boost::asio::ip::address& peer);
  void removePeer(const boost::asio::ip::address& peer);

  // Connections open now, for the sweep, Stop and the cap.
  void enlist(const std::shared_ptr<Connection>& c);
  // Visits every live connection (under the registry lock); drops the
  // entries of ended ones.
  void forEach(const std::function<void(Connection&)>& visit);
  // Shuts the oldest idle keep-alive connection down (of that peer only,
  // when given); false with none.
  bool closeOldestIdle(const boost::asio::ip::address* of = nullptr);

  Handler handler;
  ListenerLimits limits;
  ServeThreads* threads = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> cap{1};
  std::atomic<std::size_t> peerCap{1};
  // Orders idle keep-alive connections, oldest first.
  std::atomic<std::uint64_t> idleTicket{1};

 private:
  std::mutex registryMutex_;
  std::vector<std::weak_ptr<Connection>> registry_;
  std::mutex peerMutex_;
  std::map<boost::asio::ip::address, std::size_t> peers_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<ListenerShared> shared,
             const boost::asio::ip::address& peer);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void run();
  // From any thread: ends the connection; its chain sees the socket shut.
  void kill();
  // From any thread: kills the connection when its deadline has passed.
  void checkDeadline(std::int64_t nowTicks);
  // From any thread: kills the connection when it is still idle with that
  // ticket (the oldest one); false when it was not.
  bool killIfIdle(std::uint64_t ticket);
  std::uint64_t idleTicket() const { return idle_.load(std::memory_order_relaxed); }
  // Waiting for its next request, and not taken to make room.
  bool idle() const {
    const std::uint64_t ticket = idleTicket();
    return ticket != 0 && ticket != kTaken;
  }
  // Between a request read in full and its answer written (or the
  // connection closed): what a stop lets finish.
  bool inExchange() const { return exchange_.load(); }
  const boost::asio::ip::address& peer() const { return peer_; }

 private:
  static constexpr std::uint64_t kTaken = std::numeric_limits<std::uint64_t>::max();

  void close();
  void setDeadline(std::chrono::milliseconds d);
  void clearDeadline();
  void setIdle();
  // False when the connection was taken to make room while idle.
  bool clearIdle();
  void doRead();
  void onRead(boost::beast::error_code ec, std::size_t n);
  void parseBuffered();
  void startRequest();
  void onReadError(boost::beast::error_code ec);
  void onRequest();
  void serveRequest();
  void answer(Response& res);
  void writeAnswer(bool keepAlive);
  // What is left of the answer after `sent` bytes of it.
  std::array<boost::asio::const_buffer, 2> unsent(std::size_t sent) const;
  void onWritten(bool keepAlive);
  void failWith(int status);
  void doDrain();
  void shutdown();

  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<ListenerShared> shared_;
  boost::asio::ip::address peer_;
  boost::beast::flat_buffer buffer_;
  Request req_;
  std::optional<RequestParser> parser_;
  Response res_;
  Answer answer_;
  bool keepAlive_ = false;
  bool firstRequest_ = true;
  bool continueSent_ = false;
  bool readTimed_ = false;  // the request's read time-out is set
  // Guards the socket against a shutdown from another thread while the
  // chain closes it.
  std::mutex socketMutex_;
  bool closed_ = false;
  std::atomic<std::int64_t> deadline_{std::numeric_limits<std::int64_t>::max()};
  std::atomic<std::uint64_t> idle_{0};  // ticket while idle, 0 when not, kTaken
  std::atomic<bool> exchange_{false};
  std::size_t drained_ = 0;
  std::array<char, 4096> scratch_{};
};

// Steady clock ticks as the deadlines hold them.
std::int64_t nowTicks();

}  // namespace trelvo::http::detail
