#pragma once
// A tiny blocking HTTP/1.1 client for tests: one connection, loopback only,
// every read bounded by a receive timeout so a test never hangs.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace trelvo::testing {

struct HttpReply {
  int status = 0;
  std::string reason;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool keepAlive = true;

  // The map compares names exactly, so the argument must be in lower case. A missing header and an
  // empty one both give "". For a repeated name, find may return any of the entries; read
  // `headers` to see them all.
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string{} : it->second;
  }
};

class HttpClient {
 public:
  // `source`: the loopback address to connect from (each one is a peer of
  // its own to the server), or empty for the system's choice.
  explicit HttpClient(unsigned short port, std::string host = "127.0.0.1",
                      std::chrono::seconds timeout = std::chrono::seconds(20),
                      const std::string& source = {})
      : stream_(ioc_), host_(std::move(host)), timeout_(timeout) {
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address(host_), port);
    if (!source.empty()) {
      stream_.socket().open(ep.protocol());
      stream_.socket().bind({boost::asio::ip::make_address(source), 0});
    }
    stream_.socket().connect(ep);
  }

  HttpReply request(const std::string& method, const std::string& target,
                    const std::string& body = {},
                    const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    namespace bhttp = boost::beast::http;
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
    // string_to_verb maps a method it does not know to `unknown`; setting the text here sends it
    // as the caller wrote it.
    if (req.method() == bhttp::verb::unknown) req.method_string(method);
    req.set(bhttp::field::host, host_);
    // set replaces, so a caller can override Host, and of a name given twice only the last value
    // is sent.
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    // Runs after the caller's headers, so the computed Content-Length wins over one passed in. An
    // empty POST or PUT still announces a length of 0.
    if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();
    bhttp::write(stream_.socket(), req);
    return readReply(method == "HEAD");
  }

  void sendRaw(const std::string& bytes) {
    boost::asio::write(stream_.socket(), boost::asio::buffer(bytes));
  }

  // Call once per expected reply, in order, after sendRaw. Throws system_error on a timeout, an
  // early close or a malformed reply.
  HttpReply readReply(bool head = false) {
    namespace bhttp = boost::beast::http;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // A reply to HEAD may announce a Content-Length with no body after it; without the skip the
    // parser would wait for those bytes until the timeout.
    parser.skip(head);
    boost::system::error_code ec;
    stream_.expires_after(timeout_);
    bhttp::async_read(stream_, buffer_, parser,
                      [&ec](boost::system::error_code e, std::size_t) { ec = e; });
    run();
    if (ec) throw boost::system::system_error(ec);
    auto res = parser.release();
    HttpReply out;
    out.status = static_cast<int>(res.result_int());
    out.reason = std::string(res.reason());
    for (const auto& f : res) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.headers.emplace(name, std::string(f.value()));
    }
    out.body = std::move(res.body());
    out.keepAlive = res.keep_alive();
    return out;
  }

  int nativeHandle() { return stream_.socket().native_handle(); }

  // True when the server closed the connection (end of stream or reset)
  // before the receive timeout; false when data came or the wait timed out.
  bool closedByPeer() {
    // Bytes left over from an earlier read are data the server sent, so no socket read is needed.
    if (buffer_.size() > 0) return false;
    char c;
    boost::system::error_code ec;
    std::size_t n = 0;
    stream_.expires_after(timeout_);
    stream_.async_read_some(boost::asio::buffer(&c, 1),
                            [&](boost::system::error_code e, std::size_t k) {
                              ec = e;
                              n = k;
                            });
    run();
    if (n > 0) return false;
    // An expired wait reports Beast's timeout error, which matches neither code and so gives
    // false.
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  void run() {
    // run() leaves the context stopped once it is out of work; without the restart a second read
    // would return at once, its handler never called.
    ioc_.restart();
    ioc_.run();
  }

  // Declared before stream_, which is built on it and has to be destroyed first.
  boost::asio::io_context ioc_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::string host_;
  std::chrono::seconds timeout_;
};

// True when this machine can bind the IPv6 loopback address.
inline bool ipv6LoopbackAvailable() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc);
  boost::system::error_code ec;
  a.open(boost::asio::ip::tcp::v6(), ec);
  if (!ec) a.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
  return !ec;
}

// One request on a fresh connection.
inline HttpReply httpGet(unsigned short port, const std::string& target,
                         const std::string& host = "127.0.0.1") {
  HttpClient c(port, host);
  return c.request("GET", target);
}

}  // namespace trelvo::testing
