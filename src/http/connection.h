#pragma once
// One client connection of the listener (internal to src/http). Reads a
// request on its strand, hands it to the worker pool, writes the answer and
// waits for the next request while holding no thread.

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http/listener.h"
#include "http/message.h"

namespace trelvo::http::detail {

class Connection;

// What the listener and its connections share; outlives every connection
// because each holds it.
struct ListenerShared {
  ListenerShared(Handler h, ListenerLimits l) : handler(std::move(h)), limits(l) {}

  // Registers a connection; false once the listener is stopping or full.
  bool add(const std::shared_ptr<Connection>& c);
  void remove(const Connection* c);
  std::size_t count() const;

  Handler handler;
  ListenerLimits limits;
  boost::asio::thread_pool* workers = nullptr;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<ListenerShared> shared);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void run();
  // Closes the socket from any thread; pending operations end at once.
  void close();

 private:
  using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
  using BeastResponse = boost::beast::http::response<boost::beast::http::string_body>;

  void doWait();
  void onWait(boost::beast::error_code ec, std::size_t n);
  void doReadHeader();
  void onReadHeader(boost::beast::error_code ec);
  void onContinue(boost::beast::error_code ec);
  void doReadBody();
  void onReadBody(boost::beast::error_code ec);
  void onReadError(boost::beast::error_code ec);
  void dispatchToWorker();
  void onHandled(bool head, unsigned version, bool keepAlive, Response res);
  void doWrite(bool keepAlive);
  void onWrite(bool keepAlive, boost::beast::error_code ec);
  void failWith(int status, const char* text);
  void doDrain();
  void shutdown();

  boost::beast::tcp_stream stream_;
  std::shared_ptr<ListenerShared> shared_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::optional<BeastResponse> response_;
  std::string remoteAddress_;
  unsigned short localPort_ = 0;
  bool firstRequest_ = true;
  std::size_t drained_ = 0;
  std::array<char, 4096> scratch_{};
};

}  // namespace trelvo::http::detail
