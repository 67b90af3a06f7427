#include "http/connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>

#include "common/diag_log.h"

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
constexpr std::size_t kReadBytes = 4096;
// A body buffer larger than this is given back after its answer is sent.
constexpr std::size_t kKeptBodyCapacity = 64 * 1024;
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

std::string addressText(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  }
  return addr.to_string();
}

std::chrono::milliseconds ms(std::chrono::seconds s) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(s);
}

void internalError(Response& res) {
  res = Response{};
  res.status = 500;
  res.headers.set("Content-Type", "text/plain");
  res.body = "Internal Server Error";
}

}  // namespace

Connection::Connection(tcp::socket&& socket, std::shared_ptr<ListenerShared> shared,
                       Reactor& reactor)
    : socket_(std::move(socket)), shared_(std::move(shared)), reactor_(reactor) {
  beast::error_code ec;
  // Answers go out as soon as they are written, not held back for more data.
  socket_.set_option(tcp::no_delay(true), ec);
  const auto remote = socket_.remote_endpoint(ec);
  if (!ec) remoteAddress_ = addressText(remote);
  const auto local = socket_.local_endpoint(ec);
  if (!ec) localPort_ = local.port();
}

Connection::~Connection() {
  shared_->remove();
}

void Connection::run() {
  doRead();
}

void Connection::close() {
  setIdle(false);
  deadline_ = Clock::time_point::max();
  beast::error_code ignored;
  socket_.close(ignored);
}

void Connection::checkDeadline(Clock::time_point now) {
  if (now >= deadline_) close();
}

void Connection::setDeadline(std::chrono::milliseconds d) {
  deadline_ = common::clock().steadyNow() + d;
}

// A keep-alive connection waiting for its next request may be closed to
// make room for a new connection, oldest first.
void Connection::setIdle(bool idle) {
  if (idle == idlePos_.has_value()) return;
  if (idle) {
    idlePos_ = reactor_.addIdle(shared_->idleTicket.fetch_add(1), weak_from_this());
  } else {
    reactor_.removeIdle(*idlePos_);
    idlePos_.reset();
  }
}

// Waits for request bytes. Before a request starts the deadline is the read
// timeout for a new connection and the idle timeout between keep-alive
// requests; once it has started, one read timeout covers header and body.
void Connection::doRead() {
  if (!parser_) {
    setDeadline(ms(firstRequest_ ? shared_->limits.readTimeout : shared_->limits.idleTimeout));
    if (!firstRequest_) setIdle(true);
  }
  socket_.async_read_some(
      buffer_.prepare(kReadBytes),
      [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->onRead(ec, n); });
}

void Connection::onRead(beast::error_code ec, std::size_t n) {
  if (ec) {
    shutdown();  // the peer left, a timeout, or the listener closed us
    return;
  }
  setIdle(false);
  buffer_.commit(n);
  parseBuffered();
}

void Connection::startRequest() {
  firstRequest_ = false;
  continueSent_ = false;
  req_ = Request{};
  req_.remoteAddress = remoteAddress_;
  req_.localPort = localPort_;
  parser_.emplace(req_);
  parser_->header_limit(static_cast<std::uint32_t>(shared_->limits.maxHeaderBytes));
  parser_->body_limit(shared_->limits.maxBodyBytes);
  parser_->eager(true);
  setDeadline(ms(shared_->limits.readTimeout));
}

void Connection::parseBuffered() {
  while (buffer_.size() > 0) {
    if (!parser_) startRequest();
    if (!parser_->is_header_done()) {
      const auto data = buffer_.data();
      if (hasFoldedLine({static_cast<const char*>(data.data()), data.size()})) {
        failWith(400);
        return;
      }
    }
    beast::error_code ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == bhttp::error::need_more) break;
    if (ec) {
      onReadError(ec);
      return;
    }
    if (parser_->is_done()) {
      onRequest();
      return;
    }
    if (parser_->is_header_done() && parser_->expectsContinue() && !continueSent_) {
      continueSent_ = true;
      asio::async_write(socket_, asio::buffer(kContinue, sizeof kContinue - 1),
                        [self = shared_from_this()](beast::error_code e, std::size_t) {
                          if (e) {
                            self->shutdown();
                            return;
                          }
                          self->parseBuffered();
                        });
      return;
    }
    if (used == 0) break;
  }
  doRead();
}

void Connection::onReadError(beast::error_code ec) {
  if (const int status = parser_->refusal()) {
    failWith(status);
  } else if (ec == bhttp::error::header_limit) {
    failWith(431);
  } else if (ec == bhttp::error::body_limit) {
    failWith(413);
  } else {
    failWith(400);
  }
}

// The network thread only hands the request over: the handler may block.
void Connection::onRequest() {
  deadline_ = Clock::time_point::max();  // the handler takes what it takes
  keepAlive_ = parser_->keep_alive();
  reactor_.pendingJobs.fetch_add(1);
  shared_->pool->post([self = shared_from_this(), req = std::move(req_)]() mutable {
    Response res;
    try {
      self->shared_->handler(req, res);
    } catch (...) {
      common::diagCurrentException("http", "request handler");
      internalError(res);
    }
    Reactor& reactor = self->reactor_;
    // The answer goes back to the connection's own thread; after Stop the
    // reactor may be gone from service and the answer is dropped with it.
    asio::post(reactor.ioc,
               [self = std::move(self), r = std::move(res)]() mutable { self->onHandled(r); });
    reactor.pendingJobs.fetch_sub(1);
  });
}

void Connection::onHandled(Response& res) {
  if (reactor_.stopping) {
    close();
    return;
  }
  if (res.dropConnection) {
    shutdown();
    return;
  }
  bool keepAlive = keepAlive_ && !reactor_.stopping;
  try {
    buildAnswer(std::move(res), parser_->version(), parser_->head(), keepAlive, answer_);
  } catch (const std::exception&) {
    common::diagCurrentException("http", "answer");
    internalError(res);
    keepAlive = false;
    buildAnswer(std::move(res), parser_->version(), parser_->head(), keepAlive, answer_);
  }
  setDeadline(ms(shared_->limits.readTimeout));
  bhttp::async_write(socket_, answer_,
                     [self = shared_from_this(), keepAlive](beast::error_code e, std::size_t) {
                       if (e) {
                         self->close();
                         return;
                       }
                       self->onWritten(keepAlive);
                     });
}

void Connection::onWritten(bool keepAlive) {
  if (answer_.body().capacity() > kKeptBodyCapacity) std::string().swap(answer_.body());
  if (!keepAlive) {
    shutdown();
    return;
  }
  parser_.reset();
  if (buffer_.size() > 0) {
    // A pipelined request: parsed from a fresh handler, not deeper in this one.
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->parseBuffered(); });
    return;
  }
  doRead();
}

// An answer to a request that could not be read; the connection ends after
// it, and whatever follows is read and thrown away, never parsed.
void Connection::failWith(int status) {
  buildRefusal(status, answer_);
  setDeadline(ms(shared_->limits.readTimeout));
  bhttp::async_write(socket_, answer_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) {
                         self->close();
                         return;
                       }
                       beast::error_code ignored;
                       self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                       self->setDeadline(ms(kDrainTimeout));
                       self->doDrain();
                     });
}

void Connection::doDrain() {
  socket_.async_read_some(asio::buffer(scratch_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->drained_ += n;
                            if (ec || self->drained_ >= kMaxDrainBytes) {
                              self->close();
                              return;
                            }
                            self->doDrain();
                          });
}

void Connection::shutdown() {
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  close();
}

}  // namespace trelvo::http::detail
