#pragma once
// A small HTTP/1.1 server on loopback for outbound-client tests. Each path
// answers with what the test set for it (sticky), else 200 "{}". An answer
// can also drop the connection, stall until the server stops, stream more
// bytes than the client accepts, or be held until the test opens its gate.
// Every request received is recorded.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trelvo::testing {

struct CannedAnswer {
  enum class Action { Answer, Drop, Stall, Huge, Hold };

  CannedAnswer() = default;
  CannedAnswer(int s, std::string b) : status(s), body(std::move(b)) {}
  static CannedAnswer redirect(int s, std::string to) {
    CannedAnswer a(s, "");
    a.location = std::move(to);
    return a;
  }
  static CannedAnswer act(Action what, std::size_t huge = 0) {
    CannedAnswer a;
    a.action = what;
    a.hugeBytes = huge;
    return a;
  }

  int status = 200;
  std::string body = "{}";
  Action action = Action::Answer;
  std::string location;       // a Location header when not empty
  std::size_t hugeBytes = 0;  // for Huge: bytes announced and sent
};

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string{} : it->second;
  }
};

// A loopback port where nothing listens: bound, then closed again.
inline unsigned short closedLoopbackPort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

class CannedServer {
 public:
  CannedServer() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    acceptThread_ = std::thread([this] { acceptLoop(); });
  }
  ~CannedServer() { stop(); }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  unsigned short port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Sets what a path (without query) answers from now on.
  void answer(const std::string& path, CannedAnswer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  std::size_t countFor(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : requests_) n += pathOf(r.target) == path;
    return n;
  }
  // Blocks until `n` requests have arrived (or the server stops).
  void waitForRequests(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return requests_.size() >= n || stopping_; });
  }
  // Lets held answers go.
  void openGate() {
    std::lock_guard lock(mutex_);
    gateOpen_ = true;
    changed_.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      changed_.notify_all();
      boost::system::error_code ec;
      // Wakes the readers blocked on these sockets.
      for (auto& s : sockets_) s->shutdown(Socket::shutdown_both, ec);
    }
    {
      // A blocking accept does not see the acceptor close: wake it.
      boost::system::error_code ec;
      Socket waker(ioc_);
      waker.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
      if (acceptThread_.joinable()) acceptThread_.join();
      acceptor_.close(ec);
    }
    for (auto& t : connectionThreads_) t.join();
  }

 private:
  using Socket = boost::asio::ip::tcp::socket;

  static std::string pathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
  }

  void acceptLoop() {
    for (;;) {
      auto socket = std::make_shared<Socket>(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      std::lock_guard lock(mutex_);
      if (ec || stopping_) return;
      sockets_.push_back(socket);
      connectionThreads_.emplace_back([this, socket] { serve(*socket); });
    }
  }

  void serve(Socket& socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      boost::system::error_code ec;
      http::read(socket, buffer, req, ec);
      if (ec) return;
      ReceivedRequest got{
          std::string(req.method_string()), std::string(req.target()), {}, req.body()};
      for (const auto& f : req) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        got.headers[name] = std::string(f.value());
      }
      CannedAnswer a;
      {
        std::unique_lock lock(mutex_);
        requests_.push_back(got);
        changed_.notify_all();
        if (auto it = answers_.find(pathOf(got.target)); it != answers_.end()) a = it->second;
        if (a.action == CannedAnswer::Action::Stall) {
          changed_.wait(lock, [&] { return stopping_; });
          return;
        }
        if (a.action == CannedAnswer::Action::Hold) {
          changed_.wait(lock, [&] { return gateOpen_ || stopping_; });
        }
      }
      if (a.action == CannedAnswer::Action::Drop) {
        // Under the lock: stop() shuts the sockets down under it, and must
        // not meet a descriptor closed (and perhaps reused) meanwhile.
        std::lock_guard lock(mutex_);
        socket.close(ec);
        return;
      }
      std::string head = "HTTP/1.1 " + std::to_string(a.status) + " Canned\r\n";
      const bool huge = a.action == CannedAnswer::Action::Huge;
      const std::size_t length = huge ? a.hugeBytes : a.body.size();
      head += "Content-Length: " + std::to_string(length) + "\r\n";
      if (!a.location.empty()) head += "Location: " + a.location + "\r\n";
      head += "Content-Type: application/json\r\n\r\n";
      boost::asio::write(socket, boost::asio::buffer(head), ec);
      if (huge) {
        const std::string chunk(64 * 1024, 'x');
        for (std::size_t sent = 0; sent < length && !ec; sent += chunk.size()) {
          boost::asio::write(
              socket, boost::asio::buffer(chunk.data(), std::min(chunk.size(), length - sent)), ec);
        }
        if (!ec) boost::asio::write(socket, boost::asio::buffer(a.body), ec);
      } else {
        boost::asio::write(socket, boost::asio::buffer(a.body), ec);
      }
      if (ec) return;
    }
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = acceptor_.local_endpoint().port();
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool gateOpen_ = false;
  std::map<std::string, CannedAnswer> answers_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::shared_ptr<Socket>> sockets_;
  std::vector<std::thread> connectionThreads_;
};

}  // namespace trelvo::testing
