#pragma once
// One client connection of the listener and the reactor that runs it
// (internal to src/http). A reactor is one io_context run by one thread, so
// a connection's operations need no strand; anything from another thread
// (an answer from a worker, a close on Stop) is posted to its context.

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/listener.h"
#include "http/message.h"
#include "http/worker_pool.h"

namespace trelvo::http::detail {

class Connection;

// What the listener and its connections share; outlives every connection
// because each holds it.
struct ListenerShared {
  ListenerShared(Handler h, ListenerLimits l, InlinePredicate i)
      : handler(std::move(h)), runInline(std::move(i)), limits(l) {}

  // Counts a new connection; false once the listener is stopping or full.
  bool add();
  void remove() { open.fetch_sub(1); }
  std::size_t count() const { return open.load(); }

  Handler handler;
  InlinePredicate runInline;
  ListenerLimits limits;
  WorkerPool* workers = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> open{0};
};

using Clock = std::chrono::steady_clock;

// One io_context and its thread. Deadlines are enforced by a coarse sweep
// of the reactor's connections instead of a timer re-armed per request.
struct Reactor {
  Reactor() : ioc(1), sweepTimer(ioc) {}

  void start(std::chrono::milliseconds sweepPeriod);
  // Posted by Stop: closes every connection and lets the thread end.
  void shutdown();
  void attach(const std::shared_ptr<Connection>& c);

  boost::asio::io_context ioc;
  boost::asio::steady_timer sweepTimer;
  std::chrono::milliseconds sweepPeriod{1000};
  std::vector<std::weak_ptr<Connection>> connections;  // reactor thread only
  bool closing = false;                                // reactor thread only
  // Set by Stop before the shutdown is posted: an answer finished after it
  // (e.g. by an inline handler Stop did not wait for) is not sent.
  std::atomic<bool> stopping{false};
  std::atomic<bool> busy{false};            // inside an inline handler
  std::atomic<bool> finished{false};        // the thread has left run()
  std::atomic<std::size_t> pendingJobs{0};  // requests out on the worker pool
  std::thread thread;

 private:
  void sweep();
};

// Parses a request straight into a Request, with no intermediate message.
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(Request& req) : req_(req) {}
  bool head() const { return head_; }
  unsigned version() const { return version_; }
  bool expectsContinue() const { return expectContinue_; }

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view methodText,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field f, boost::beast::string_view name,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         boost::beast::error_code& ec) override;
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code&) override {}

  Request& req_;
  bool head_ = false;
  bool expectContinue_ = false;
  unsigned version_ = 11;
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
  void setDeadline(std::chrono::milliseconds d) { deadline_ = Clock::now() + d; }
  void doRead();
  void onRead(boost::beast::error_code ec, std::size_t n);
  void parseBuffered();
  void onReadError(boost::beast::error_code ec);
  void onRequest();
  void onHandled(Response& res);
  void writeAnswer(bool keepAlive);
  void onWritten(bool keepAlive);
  void failWith(int status, const char* text);
  void doDrain();
  void shutdown();

  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<ListenerShared> shared_;
  Reactor& reactor_;
  boost::beast::flat_buffer buffer_;
  Request req_;
  std::optional<RequestParser> parser_;
  Response res_;
  std::string head_;  // status line and fields of the answer being written
  bool keepAlive_ = false;
  bool firstRequest_ = true;
  bool continueSent_ = false;
  Clock::time_point deadline_ = Clock::time_point::max();
  std::size_t drained_ = 0;
  std::array<char, 4096> scratch_{};
};

}  // namespace trelvo::http::detail
