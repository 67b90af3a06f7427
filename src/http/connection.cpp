#include "http/connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace trelvo::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Bytes read and discarded after an error answer, so the client sees the
// answer instead of a reset caused by unread data.
constexpr std::size_t kMaxDrainBytes = 1024 * 1024;
constexpr std::chrono::seconds kDrainTimeout{2};
constexpr std::size_t kFirstReadBytes = 4096;
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

std::string addressText(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  }
  return addr.to_string();
}

// Header values never carry line breaks onto the wire.
std::string headerSafe(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

bool bodyless(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace

bool ListenerShared::add(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mutex);
  if (stopping || connections.size() >= limits.maxConnections) return false;
  connections.emplace(c.get(), c);
  return true;
}

void ListenerShared::remove(const Connection* c) {
  std::lock_guard lock(mutex);
  connections.erase(c);
}

std::size_t ListenerShared::count() const {
  std::lock_guard lock(mutex);
  return connections.size();
}

Connection::Connection(tcp::socket&& socket, std::shared_ptr<ListenerShared> shared)
    : stream_(std::move(socket)), shared_(std::move(shared)) {
  beast::error_code ec;
  // Answers go out as soon as they are written, not held back for more data.
  stream_.socket().set_option(tcp::no_delay(true), ec);
  const auto remote = stream_.socket().remote_endpoint(ec);
  if (!ec) remoteAddress_ = addressText(remote);
  const auto local = stream_.socket().local_endpoint(ec);
  if (!ec) localPort_ = local.port();
}

Connection::~Connection() {
  shared_->remove(this);
}

void Connection::run() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->doWait(); });
}

void Connection::close() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] { self->stream_.close(); });
}

// Waits for the first bytes of a request: the read timeout for a new
// connection, the idle timeout between keep-alive requests.
void Connection::doWait() {
  if (buffer_.size() > 0) {
    doReadHeader();
    return;
  }
  stream_.expires_after(firstRequest_ ? shared_->limits.readTimeout : shared_->limits.idleTimeout);
  stream_.async_read_some(
      buffer_.prepare(kFirstReadBytes),
      [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->onWait(ec, n); });
}

void Connection::onWait(beast::error_code ec, std::size_t n) {
  if (ec) {
    shutdown();
    return;
  }
  buffer_.commit(n);
  doReadHeader();
}

void Connection::doReadHeader() {
  firstRequest_ = false;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(shared_->limits.maxHeaderBytes));
  parser_->body_limit(shared_->limits.maxBodyBytes);
  // One deadline for the whole request, header and body.
  stream_.expires_after(shared_->limits.readTimeout);
  bhttp::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onReadHeader(ec); });
}

void Connection::onReadHeader(beast::error_code ec) {
  if (ec) {
    onReadError(ec);
    return;
  }
  const auto& req = parser_->get();
  if (bhttp::token_list(req[bhttp::field::expect]).exists("100-continue") && !parser_->is_done()) {
    asio::async_write(
        stream_, asio::buffer(kContinue, sizeof kContinue - 1),
        [self = shared_from_this()](beast::error_code e, std::size_t) { self->onContinue(e); });
    return;
  }
  doReadBody();
}

void Connection::onContinue(beast::error_code ec) {
  if (ec) {
    shutdown();
    return;
  }
  doReadBody();
}

void Connection::doReadBody() {
  if (parser_->is_done()) {
    dispatchToWorker();
    return;
  }
  bhttp::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onReadBody(ec); });
}

void Connection::onReadBody(beast::error_code ec) {
  if (ec) {
    onReadError(ec);
    return;
  }
  dispatchToWorker();
}

void Connection::onReadError(beast::error_code ec) {
  if (ec == bhttp::error::header_limit) {
    failWith(431, "Request Header Fields Too Large");
  } else if (ec == bhttp::error::body_limit) {
    failWith(413, "Payload Too Large");
  } else if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
             ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    failWith(400, "Bad Request");
  } else {
    shutdown();  // the peer left, a timeout, or the listener closed us
  }
}

void Connection::dispatchToWorker() {
  stream_.expires_never();
  std::shared_ptr<Request> req;
  bool head = false;
  unsigned version = 11;
  bool keepAlive = false;
  try {
    BeastRequest msg = parser_->release();
    head = msg.method() == bhttp::verb::head;
    version = msg.version();
    keepAlive = msg.keep_alive();
    req = std::make_shared<Request>();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    const auto q = req->target.find('?');
    req->path = req->target.substr(0, q);
    if (q != std::string::npos) req->query = req->target.substr(q + 1);
    for (const auto& f : msg)
      req->headers.add(std::string(f.name_string()), std::string(f.value()));
    req->body = std::move(msg.body());
    req->remoteAddress = remoteAddress_;
    req->localPort = localPort_;
  } catch (const std::exception&) {
    failWith(500, "Internal Server Error");
    return;
  }
  asio::post(*shared_->workers, [self = shared_from_this(), req, head, version, keepAlive] {
    Response res;
    try {
      self->shared_->handler(*req, res);
    } catch (...) {
      res = Response{};
      res.status = 500;
      res.headers.set("Content-Type", "text/plain");
      res.body = "Internal Server Error";
    }
    asio::post(self->stream_.get_executor(),
               [self, head, version, keepAlive, r = std::move(res)]() mutable {
                 self->onHandled(head, version, keepAlive, std::move(r));
               });
  });
}

void Connection::onHandled(bool head, unsigned version, bool keepAlive, Response res) {
  try {
    BeastResponse out;
    out.version(version);
    out.result(static_cast<unsigned>(res.status));
    if (!res.reason.empty()) out.reason(headerSafe(res.reason));
    for (const auto& [name, value] : res.headers.fields()) {
      if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding")) continue;
      if (iequals(name, "Connection") && iequals(value, "close")) keepAlive = false;
      if (iequals(name, "Connection")) continue;
      out.insert(headerSafe(name), headerSafe(value));
    }
    if (!bodyless(res.status)) {
      out.content_length(res.body.size());
      if (!head) out.body() = std::move(res.body);
    }
    keepAlive = keepAlive && !shared_->stopping;
    out.keep_alive(keepAlive);
    response_.emplace(std::move(out));
  } catch (const std::exception&) {
    failWith(500, "Internal Server Error");
    return;
  }
  doWrite(keepAlive);
}

void Connection::doWrite(bool keepAlive) {
  stream_.expires_after(shared_->limits.readTimeout);
  bhttp::async_write(stream_, *response_,
                     [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                       self->onWrite(keepAlive, ec);
                     });
}

void Connection::onWrite(bool keepAlive, beast::error_code ec) {
  response_.reset();
  if (ec) {
    stream_.close();
    return;
  }
  if (!keepAlive) {
    shutdown();
    return;
  }
  doWait();
}

// An answer to a request that could not be read; the connection ends after it.
void Connection::failWith(int status, const char* text) {
  BeastResponse out{static_cast<bhttp::status>(status), 11};
  out.set(bhttp::field::content_type, "text/plain");
  out.body() = text;
  out.keep_alive(false);
  out.prepare_payload();
  response_.emplace(std::move(out));
  stream_.expires_after(shared_->limits.readTimeout);
  bhttp::async_write(stream_, *response_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->response_.reset();
                       if (ec) {
                         self->stream_.close();
                         return;
                       }
                       beast::error_code ignored;
                       self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                       self->stream_.expires_after(kDrainTimeout);
                       self->doDrain();
                     });
}

void Connection::doDrain() {
  stream_.async_read_some(asio::buffer(scratch_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->drained_ += n;
                            if (ec || self->drained_ >= kMaxDrainBytes) {
                              self->stream_.close();
                              return;
                            }
                            self->doDrain();
                          });
}

void Connection::shutdown() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.close();
}

}  // namespace trelvo::http::detail
