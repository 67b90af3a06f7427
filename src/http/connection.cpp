/*
 * Carries a client connection from its first byte to its close, and runs the sweep that ends
 * connections whose deadline has passed. Bytes go from doRead() through parseBuffered() into the
 * request; onRequest() calls the handler on this thread or on a worker, and onHandled() builds the
 * header text that writeAnswer() sends with the body. onWritten() then starts the next request or
 * closes. The request, answer and buffers are members reused from one request to the next, so a
 * new request is parsed only after the last answer is out. A pending operation holds a shared
 * pointer to its connection, while the reactor holds only weak ones.
 */
#include "http/connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>
#include <charconv>

namespace trelvo::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Bytes read and discarded after an error answer, so the client sees the
// answer instead of a reset caused by unread data.
constexpr std::size_t kMaxDrainBytes = 1024 * 1024;
// Limits the drain by time, as kMaxDrainBytes does by amount; whichever is reached first ends it.
constexpr std::chrono::seconds kDrainTimeout{2};
constexpr std::size_t kReadBytes = 4096;
// A body buffer larger than this is given back after its answer is sent.
constexpr std::size_t kKeptBodyCapacity = 64 * 1024;
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// An IPv4 client on a dual-stack socket shows up as ::ffff:a.b.c.d; it is written as plain
// a.b.c.d, so one client has one text form.
std::string addressText(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  }
  return addr.to_string();
}

// Header text never carries line breaks onto the wire.
void appendHeaderSafe(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
}

// A 64-bit number has at most 20 digits, so the buffer always suffices and the error code of
// to_chars needs no check.
void appendNumber(std::string& out, std::uint64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// Without a reason of its own the answer takes the standard one: version 11, status 404 and an
// empty reason give "HTTP/1.1 404 Not Found".
void appendStatusLine(std::string& out, unsigned version, int status, std::string_view reason) {
  out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  appendNumber(out, static_cast<std::uint64_t>(status));
  out.push_back(' ');
  if (reason.empty()) {
    const auto standard =
        bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
    out.append(standard.data(), standard.size());
  } else {
    appendHeaderSafe(out, reason);
  }
  out.append("\r\n");
}

// These statuses end at the header by the rules of HTTP; a body after them would be read by the
// client as the start of the next answer.
bool bodyless(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

std::chrono::milliseconds ms(std::chrono::seconds s) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(s);
}

}  // namespace

bool ListenerShared::add() {
  if (stopping) return false;
  // Counts first and checks the earlier value, so two threads cannot both take the last place.
  // With a maximum of 100, an earlier count of 99 is accepted and one of 100 is taken back. An
  // accepted place is given back by the destructor of Connection.
  if (open.fetch_add(1) >= limits.maxConnections) {
    open.fetch_sub(1);
    return false;
  }
  return true;
}

// --- Reactor ---------------------------------------------------------------

void Reactor::start(std::chrono::milliseconds period) {
  sweepPeriod = period;
  sweep();
}

// Checks the live connections and closes the gaps left by dead ones in the same pass: of live,
// dead, live, the third moves to slot 1 and the list shrinks to 2. A deadline is noticed only
// here, so a connection can outlast it by about one sweep period.
void Reactor::sweep() {
  const auto now = Clock::now();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (auto c = connections[i].lock()) {
      c->checkDeadline(now);
      if (kept != i) connections[kept] = std::move(connections[i]);
      ++kept;
    }
  }
  connections.resize(kept);
  sweepTimer.expires_after(sweepPeriod);
  sweepTimer.async_wait([this](boost::system::error_code ec) {
    // The flag is needed besides the error code: a timer that had already expired when shutdown()
    // cancelled it still calls back without an error.
    if (!ec && !closing) sweep();
  });
}

void Reactor::shutdown() {
  closing = true;
  sweepTimer.cancel();
  for (auto& weak : connections) {
    if (auto c = weak.lock()) c->close();
  }
  connections.clear();
}

void Reactor::attach(const std::shared_ptr<Connection>& c) {
  // A connection can arrive after the stop has begun; it is closed here because shutdown() may
  // already have gone through the list.
  if (closing || stopping) {
    c->close();
    return;
  }
  connections.push_back(c);
  c->run();
}

// --- RequestParser ---------------------------------------------------------

void RequestParser::on_request_impl(bhttp::verb method, beast::string_view methodText,
                                    beast::string_view target, int version, beast::error_code&) {
  head_ = method == bhttp::verb::head;
  version_ = static_cast<unsigned>(version);
  req_.method.assign(methodText.data(), methodText.size());
  req_.target.assign(target.data(), target.size());
  // Splits at the first '?' only: "/a/b?x=1?y" gives the path "/a/b" and the query "x=1?y".
  // Without one, the path is the whole target and the query stays empty. Nothing is
  // percent-decoded here.
  const std::string_view t = req_.target;
  const auto q = t.find('?');
  req_.path.assign(t.substr(0, q));
  if (q != std::string_view::npos) req_.query.assign(t.substr(q + 1));
}

void RequestParser::on_field_impl(bhttp::field f, beast::string_view name, beast::string_view value,
                                  beast::error_code&) {
  // Only noted here; parseBuffered() sends the interim answer once the header is complete.
  if (f == bhttp::field::expect && bhttp::token_list(value).exists("100-continue")) {
    expectContinue_ = true;
  }
  req_.headers.add(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length,
                                      beast::error_code&) {
  // The length was checked against the body limit before this point.
  if (length) req_.body.reserve(static_cast<std::size_t>(*length));
}

std::size_t RequestParser::on_body_impl(beast::string_view body, beast::error_code&) {
  req_.body.append(body.data(), body.size());
  // Reports the whole piece as taken, so the parser does not offer any of it again.
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                              beast::error_code&) {
  req_.body.append(body.data(), body.size());
  return body.size();
}

// --- Connection ------------------------------------------------------------

Connection::Connection(tcp::socket&& socket, std::shared_ptr<ListenerShared> shared,
                       Reactor& reactor)
    : socket_(std::move(socket)), shared_(std::move(shared)), reactor_(reactor) {
  // Errors are passed over because the client may already be gone; the first read then reports it.
  // The address and port are read once and hold for every request on the connection.
  beast::error_code ec;
  // Answers go out as soon as they are written, not held back for more data.
  socket_.set_option(tcp::no_delay(true), ec);
  // Answers are first tried with a direct write; only the rest waits.
  socket_.non_blocking(true, ec);
  const auto remote = socket_.remote_endpoint(ec);
  if (!ec) req_.remoteAddress = addressText(remote);
  const auto local = socket_.local_endpoint(ec);
  if (!ec) req_.localPort = local.port();
}

// Runs when the last pending handler lets go of its shared pointer, and frees the place counted in
// ListenerShared.
Connection::~Connection() {
  shared_->remove();
}

void Connection::run() {
  doRead();
}

void Connection::close() {
  // With no deadline left, later sweeps pass this connection by. Closing the socket makes pending
  // operations complete with an error, which releases their hold on it.
  deadline_ = Clock::time_point::max();
  beast::error_code ignored;
  socket_.close(ignored);
}

void Connection::checkDeadline(Clock::time_point now) {
  if (now >= deadline_) close();
}

// Waits for request bytes. Before a request starts the deadline is the read
// timeout for a new connection and the idle timeout between keep-alive
// requests; once it has started, one read timeout covers header and body.
void Connection::doRead() {
  if (!parser_) {
    setDeadline(ms(firstRequest_ ? shared_->limits.readTimeout : shared_->limits.idleTimeout));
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
  // Makes the n bytes just received readable; until then they lie in the space that prepare() set
  // aside.
  buffer_.commit(n);
  parseBuffered();
}

void Connection::parseBuffered() {
  while (buffer_.size() > 0) {
    // The parser is created only once bytes are there, so its absence marks the time between
    // requests, which doRead() relies on to choose the timeout.
    if (!parser_) {
      firstRequest_ = false;
      continueSent_ = false;
      // Cleared field by field, not replaced, because the client's address and the local port must
      // survive and the strings keep their memory.
      req_.method.clear();
      req_.target.clear();
      req_.path.clear();
      req_.query.clear();
      req_.headers.clear();
      req_.body.clear();
      parser_.emplace(req_);
      parser_->header_limit(static_cast<std::uint32_t>(shared_->limits.maxHeaderBytes));
      parser_->body_limit(shared_->limits.maxBodyBytes);
      parser_->eager(true);
      // Set once per request: doRead() leaves it alone while a parser exists, so a client sending
      // a byte at a time cannot extend it.
      setDeadline(ms(shared_->limits.readTimeout));
    }
    beast::error_code ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    // Done before the error is looked at, because need_more can come with bytes already used. What
    // is left stays in the buffer and is parsed again together with the next read.
    buffer_.consume(used);
    if (ec == bhttp::error::need_more) break;
    if (ec) {
      onReadError(ec);
      return;
    }
    // Bytes beyond this request stay in the buffer; onWritten() comes back for them after the
    // answer.
    if (parser_->is_done()) {
      onRequest();
      return;
    }
    // The client may be holding its body back until it sees this. It is sent once per request, and
    // parsing resumes only when the write is done, so it cannot mix with the final answer.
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
    // No progress and no error: going round again would spin on the same bytes, so more are read
    // first.
    if (used == 0) break;
  }
  doRead();
}

void Connection::onReadError(beast::error_code ec) {
  if (ec == bhttp::error::header_limit) {
    failWith(431, "Request Header Fields Too Large");
  } else if (ec == bhttp::error::body_limit) {
    failWith(413, "Payload Too Large");
  } else {
    failWith(400, "Bad Request");
  }
}

void Connection::onRequest() {
  deadline_ = Clock::time_point::max();  // the handler takes what it takes
  keepAlive_ = parser_->keep_alive();
  bool inlineCall = false;
  if (shared_->runInline) {
    // A check that throws counts as a no, and the request goes to a worker.
    try {
      inlineCall = shared_->runInline(req_);
    } catch (...) {
      inlineCall = false;
    }
  }
  if (inlineCall) {
    // res_ still holds the previous answer, so it is reset before the handler sees it; clear()
    // lets the strings keep their memory.
    res_.status = 200;
    res_.dropConnection = false;
    res_.reason.clear();
    res_.headers.clear();
    res_.body.clear();
    // Stays set while the handler holds up this network thread; the catch below sees to it that a
    // throwing handler does not leave it set.
    reactor_.busy.store(true, std::memory_order_relaxed);
    try {
      shared_->handler(req_, res_);
    } catch (...) {
      res_ = Response{};
      res_.status = 500;
      res_.headers.set("Content-Type", "text/plain");
      res_.body = "Internal Server Error";
    }
    reactor_.busy.store(false, std::memory_order_relaxed);
    onHandled(res_);
    return;
  }

  std::shared_ptr<Request> req;
  try {
    // The move may take the address along with the rest, so it and the port are copied back for
    // the next request.
    req = std::make_shared<Request>(std::move(req_));
    req_.remoteAddress = req->remoteAddress;
    req_.localPort = req->localPort;
  } catch (const std::exception&) {
    failWith(500, "Internal Server Error");
    return;
  }
  // Raised before the post, so a job that finishes at once cannot take the count below zero.
  reactor_.pendingJobs.fetch_add(1);
  shared_->workers->post([self = shared_from_this(), req = std::move(req)]() mutable {
    // The worker fills its own Response; res_ belongs to the reactor thread.
    Response res;
    try {
      self->shared_->handler(*req, res);
    } catch (...) {
      res = Response{};
      res.status = 500;
      res.headers.set("Content-Type", "text/plain");
      res.body = "Internal Server Error";
    }
    // Taken now because self is moved into the posted function, and the count below still needs
    // the reactor.
    Reactor& reactor = self->reactor_;
    // The answer goes back to the connection's own thread; after Stop the
    // reactor may be gone from service and the answer is dropped with it.
    asio::post(reactor.ioc,
               [self = std::move(self), r = std::move(res)]() mutable { self->onHandled(r); });
    // Lowered only after the answer is queued, so a count of zero means no answer is still on its
    // way to the context.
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
  bool keepAlive = keepAlive_;
  // The parser of the answered request is still in place; onWritten() drops it, so these are read
  // first.
  const unsigned version = parser_->version();
  const bool head = parser_->head();
  try {
    head_.clear();
    appendStatusLine(head_, version, res.status, res.reason);
    for (const auto& [name, value] : res.headers.fields()) {
      if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding")) continue;
      if (iequals(name, "Connection")) {
        // A handler can end a connection that the client wanted kept, but not keep one that the
        // client wanted ended.
        if (iequals(value, "close")) keepAlive = false;
        continue;
      }
      appendHeaderSafe(head_, name);
      head_.append(": ");
      appendHeaderSafe(head_, value);
      head_.append("\r\n");
    }
    const bool withBody = !bodyless(res.status);
    if (withBody) {
      head_.append("Content-Length: ");
      appendNumber(head_, res.body.size());
      head_.append("\r\n");
    }
    // Stop may have come while the header was being built; the client is then told that the
    // connection closes.
    keepAlive = keepAlive && !reactor_.stopping;
    // HTTP/1.1 connections persist unless told otherwise and HTTP/1.0 ones close, so only the
    // departure from each default is written.
    if (version >= 11 && !keepAlive) head_.append("Connection: close\r\n");
    if (version < 11 && keepAlive) head_.append("Connection: keep-alive\r\n");
    head_.append("\r\n");
    // A worker's answer dies with the posted function, but the write may go on after it, so the
    // body moves into the connection. An inline answer is already res_.
    if (&res != &res_) res_.body = std::move(res.body);
    // Follows the length line on purpose: HEAD for a 1200-byte body declares 1200 and sends none
    // of it.
    if (!withBody || head) res_.body.clear();
  } catch (const std::exception&) {
    failWith(500, "Internal Server Error");
    return;
  }
  writeAnswer(keepAlive);
}

void Connection::writeAnswer(bool keepAlive) {
  // These only point into head_ and res_.body, so neither may change until onWritten() runs.
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(res_.body)};
  const std::size_t total = head_.size() + res_.body.size();
  // Most answers fit the socket buffer: written at once, with no wait.
  beast::error_code ec;
  const std::size_t n = socket_.write_some(buffers, ec);
  if (!ec && n == total) {
    onWritten(keepAlive);
    return;
  }
  // A full socket buffer is no failure; the whole answer is then left to the asynchronous write.
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
    close();
    return;
  }
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
  // Skips what went out, across both buffers: with 200 header and 100000 body bytes, a first write
  // of 65536 leaves 34664 body bytes.
  rest.consume(n);
  setDeadline(ms(shared_->limits.readTimeout));
  asio::async_write(socket_, rest,
                    [self = shared_from_this(), keepAlive](beast::error_code e, std::size_t) {
                      if (e) {
                        self->close();
                        return;
                      }
                      self->onWritten(keepAlive);
                    });
}

void Connection::onWritten(bool keepAlive) {
  // clear() would keep the memory; swapping with an empty string gives it back.
  if (res_.body.capacity() > kKeptBodyCapacity) std::string().swap(res_.body);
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

// An answer to a request that could not be read; the connection ends after it.
void Connection::failWith(int status, const char* text) {
  head_.clear();
  res_.body = text;
  // Always 1.1, since the request line may not have been understood. head_ is started afresh
  // because onHandled() can fail with it half built.
  appendStatusLine(head_, 11, status, {});
  head_.append("Content-Type: text/plain\r\nConnection: close\r\nContent-Length: ");
  appendNumber(head_, res_.body.size());
  head_.append("\r\n\r\n");
  setDeadline(ms(shared_->limits.readTimeout));
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(res_.body)};
  asio::async_write(socket_, buffers,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->close();
                        return;
                      }
                      beast::error_code ignored;
                      // Tells the client that the answer is complete while the receiving side
                      // stays open for the drain.
                      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                      // Covers the whole drain; doDrain() does not renew it between reads.
                      self->setDeadline(ms(kDrainTimeout));
                      self->doDrain();
                    });
}

void Connection::doDrain() {
  socket_.async_read_some(asio::buffer(scratch_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->drained_ += n;
                            // The client's end of stream arrives as an error too, so a client that
                            // closes ends the drain early.
                            if (ec || self->drained_ >= kMaxDrainBytes) {
                              self->close();
                              return;
                            }
                            self->doDrain();
                          });
}

// Ends the sending side and closes at once, without the drain that failWith() does.
void Connection::shutdown() {
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  close();
}

}  // namespace trelvo::http::detail
