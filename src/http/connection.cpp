#include "http/connection.h"

#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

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
// The handler's next body is written into the buffer of the last one sent
// before, when it is no larger than this.
constexpr std::size_t kKeptSpareCapacity = 16 * 1024;
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

std::chrono::milliseconds ms(std::chrono::seconds s) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(s);
}

void internalError(Response& res) {
  res.reset();
  res.status = 500;
  res.headers.set("Content-Type", "text/plain");
  res.body = "Internal Server Error";
}

}  // namespace

std::int64_t nowTicks() {
  return common::clock().steadyNow().time_since_epoch().count();
}

// --- serving threads -------------------------------------------------------

ServeThreads::ServeThreads(asio::io_context& ioc, std::size_t free, std::size_t handlers)
    : ioc_(ioc),
      free_(std::max<std::size_t>(1, free)),
      handlers_(std::max<std::size_t>(1, handlers)) {}

ServeThreads::~ServeThreads() {
  release();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(pool_);
  }
  for (auto& t : threads) t.join();
}

void ServeThreads::start() {
  std::lock_guard lock(mutex_);
  while (threads_.load() < free_) spawnLocked();
}

void ServeThreads::spawnLocked() {
  if (threads_.load() >= free_ + handlers_) return;
  threads_.fetch_add(1);
  alive_.fetch_add(1);
  try {
    pool_.emplace_back([this] { serve(); });
  } catch (const std::exception& e) {
    threads_.fetch_sub(1);
    alive_.fetch_sub(1);
    common::diagError("http", std::string("no serving thread could start: ") + e.what());
  }
}

void ServeThreads::serve() {
  for (;;) {
    try {
      ioc_.run();
      break;
    } catch (const std::exception& e) {
      // A completion handler should never throw; keep the thread serving.
      common::diagError("http", std::string("serving thread: ") + e.what());
    } catch (...) {
      common::diagError("http", "serving thread: unknown exception");
    }
  }
  alive_.fetch_sub(1);
}

bool ServeThreads::takeSlot() {
  std::size_t n = inHandler_.load();
  do {
    if (n >= handlers_) return false;
  } while (!inHandler_.compare_exchange_weak(n, n + 1));
  if (serving() == 0) {
    std::lock_guard lock(mutex_);
    ensureServingLocked();
  }
  return true;
}

std::size_t ServeThreads::serving() const {
  // Threads running the io_context: neither parked nor in a handler. A
  // parked thread already woken counts as serving.
  const std::size_t asleep = parked_.load() - std::min(parked_.load(), woken_.load());
  const std::size_t busy = inHandler_.load() + asleep;
  const std::size_t all = threads_.load();
  return all > busy ? all - busy : 0;
}

// The handler about to run may block: another thread must be there to
// read and write every other connection, woken or started for it.
void ServeThreads::ensureServingLocked() {
  if (serving() != 0) return;
  if (parked_.load() > woken_.load()) {
    woken_.fetch_add(1);
    unpark_.notify_one();
  } else {
    spawnLocked();
  }
}

// A thread whose handler ended parks when enough others serve: as many
// running the io_context as there are cores keeps them busy without
// waking threads only to find the work taken.
void ServeThreads::parkIfSpare() {
  if (serving() <= free_ + 1) return;
  std::unique_lock lock(mutex_);
  if (stopping_ || serving() <= free_ + 1) return;
  parked_.fetch_add(1);
  unpark_.wait(lock, [this] { return woken_.load() > 0 || stopping_; });
  if (woken_.load() > 0) woken_.fetch_sub(1);
  parked_.fetch_sub(1);
}

void ServeThreads::release() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  unpark_.notify_all();
}

bool ServeThreads::tryEnter() {
  return takeSlot();
}

void ServeThreads::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    waiting_.fetch_add(1);
  }
  // A handler that ended meanwhile may have missed it.
  runWaiting();
}

void ServeThreads::leave() {
  inHandler_.fetch_sub(1);
  runWaiting();
  parkIfSpare();
}

void ServeThreads::runWaiting() {
  while (waiting_.load() != 0) {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || !takeSlotLocked()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
      waiting_.fetch_sub(1);
    }
    try {
      next();
    } catch (...) {
      common::diagCurrentException("http", "queued request");
    }
    next = nullptr;
    inHandler_.fetch_sub(1);
  }
}

bool ServeThreads::takeSlotLocked() {
  std::size_t n = inHandler_.load();
  do {
    if (n >= handlers_) return false;  // a handler that ends later takes it
  } while (!inHandler_.compare_exchange_weak(n, n + 1));
  ensureServingLocked();
  return true;
}

std::size_t ServeThreads::started() const {
  return threads_.load();
}

// --- shared state -----------------------------------------------------------

bool ListenerShared::add() {
  if (stopping) return false;
  if (open.fetch_add(1) >= cap.load()) {
    open.fetch_sub(1);
    return false;
  }
  return true;
}

bool ListenerShared::addPeer(const asio::ip::address& peer) {
  std::lock_guard lock(peerMutex_);
  std::size_t& n = peers_[peer];
  if (n >= peerCap.load()) {
    if (n == 0) peers_.erase(peer);
    return false;
  }
  ++n;
  return true;
}

void ListenerShared::addPeerOverCap(const asio::ip::address& peer) {
  std::lock_guard lock(peerMutex_);
  ++peers_[peer];
}

void ListenerShared::removePeer(const asio::ip::address& peer) {
  std::lock_guard lock(peerMutex_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  if (--it->second == 0) peers_.erase(it);
}

void ListenerShared::enlist(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(registryMutex_);
  registry_.push_back(c);
}

void ListenerShared::forEach(const std::function<void(Connection&)>& visit) {
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(registryMutex_);
    live.reserve(registry_.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < registry_.size(); ++i) {
      if (auto c = registry_[i].lock()) {
        live.push_back(std::move(c));
        if (kept != i) registry_[kept] = std::move(registry_[i]);
        ++kept;
      }
    }
    registry_.resize(kept);
  }
  // Outside the lock: a connection that ends here is destroyed here.
  for (auto& c : live) visit(*c);
}

bool ListenerShared::closeOldestIdle(const asio::ip::address* of) {
  // The oldest may wake up between the search and the claim; a few tries.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::shared_ptr<Connection> oldest;
    std::uint64_t ticket = std::numeric_limits<std::uint64_t>::max();
    {
      std::lock_guard lock(registryMutex_);
      for (const auto& weak : registry_) {
        auto c = weak.lock();
        if (!c || (of && c->peer() != *of)) continue;
        const std::uint64_t t = c->idleTicket();
        if (t != 0 && t < ticket) {
          ticket = t;
          oldest = std::move(c);
        }
      }
    }
    if (!oldest) return false;
    if (oldest->killIfIdle(ticket)) return true;
  }
  return false;
}

// --- connection -------------------------------------------------------------

Connection::Connection(tcp::socket&& socket, std::shared_ptr<ListenerShared> shared,
                       const asio::ip::address& peer)
    : socket_(std::move(socket)), shared_(std::move(shared)), peer_(peer) {
  beast::error_code ec;
  // Answers go out as soon as they are written, not held back for more data.
  socket_.set_option(tcp::no_delay(true), ec);
  // Answers are first written from the handler's thread; only what the
  // socket cannot take at once waits for the network.
  socket_.non_blocking(true, ec);
  req_.remoteAddress = peer_.to_string();
  const auto local = socket_.local_endpoint(ec);
  if (!ec) req_.localPort = local.port();
}

Connection::~Connection() {
  shared_->removePeer(peer_);
  shared_->remove();
}

void Connection::run() {
  setDeadline(ms(shared_->limits.firstHeaderTimeout));
  doRead();
}

void Connection::close() {
  idle_.store(0);
  exchange_.store(false);
  deadline_.store(std::numeric_limits<std::int64_t>::max(), std::memory_order_relaxed);
  std::lock_guard lock(socketMutex_);
  if (closed_) return;
  closed_ = true;
  beast::error_code ignored;
  socket_.close(ignored);
}

void Connection::kill() {
  std::lock_guard lock(socketMutex_);
  if (closed_) return;
  // Only the kernel's socket is touched: the chain's read or write ends
  // with an error and the chain closes it.
  ::shutdown(socket_.native_handle(), SHUT_RDWR);
}

void Connection::checkDeadline(std::int64_t now) {
  if (now >= deadline_.load(std::memory_order_relaxed)) kill();
}

bool Connection::killIfIdle(std::uint64_t ticket) {
  if (!idle_.compare_exchange_strong(ticket, kTaken)) return false;
  kill();
  return true;
}

void Connection::setDeadline(std::chrono::milliseconds d) {
  const auto at = common::clock().steadyNow() + d;
  deadline_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
}

void Connection::clearDeadline() {
  deadline_.store(std::numeric_limits<std::int64_t>::max(), std::memory_order_relaxed);
}

// A keep-alive connection waiting for its next request may be closed to
// make room for a new connection, oldest first.
void Connection::setIdle() {
  idle_.store(shared_->idleTicket.fetch_add(1, std::memory_order_relaxed));
}

bool Connection::clearIdle() {
  return idle_.exchange(0) != kTaken;
}

// Waits for request bytes. Before a request starts the deadline is the
// first-header time-out for a new connection and the idle time-out between
// keep-alive requests.
void Connection::doRead() {
  socket_.async_read_some(
      buffer_.prepare(kReadBytes),
      [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->onRead(ec, n); });
}

void Connection::onRead(beast::error_code ec, std::size_t n) {
  if (!clearIdle()) {
    close();  // taken to make room for a new connection
    return;
  }
  if (ec) {
    shutdown();  // the peer left, a timeout, or the listener closed us
    return;
  }
  buffer_.commit(n);
  parseBuffered();
}

void Connection::startRequest() {
  continueSent_ = false;
  // The texts keep their buffers from one request to the next.
  req_.method.clear();
  req_.target.clear();
  req_.path.clear();
  req_.query.clear();
  req_.headers.clear();
  if (req_.body.capacity() > kKeptBodyCapacity) {
    std::string().swap(req_.body);
  } else {
    req_.body.clear();
  }
  parser_.emplace(req_);
  parser_->header_limit(static_cast<std::uint32_t>(shared_->limits.maxHeaderBytes));
  parser_->body_limit(shared_->limits.maxBodyBytes);
  parser_->eager(true);
  readTimed_ = false;
}

void Connection::parseBuffered() {
  while (buffer_.size() > 0) {
    if (!parser_) startRequest();
    const bool headerDone = parser_->is_header_done();
    beast::error_code ec;
    const std::size_t used = parser_->parse(buffer_.data(), ec);
    buffer_.consume(used);
    if (!headerDone && firstRequest_ && parser_->is_header_done()) {
      firstRequest_ = false;
      readTimed_ = true;
      setDeadline(ms(shared_->limits.readTimeout));  // for the body
    }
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
  // A request that has begun must arrive within the read time-out, counted
  // from its first wait for more bytes; a first request keeps the
  // first-header time-out until its header is in. One that arrives whole
  // never reads the clock for it.
  if (parser_ && !firstRequest_ && !readTimed_) {
    readTimed_ = true;
    setDeadline(ms(shared_->limits.readTimeout));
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

// The thread that read the request runs its handler: the serving threads
// keep others free for the network while it runs.
void Connection::onRequest() {
  exchange_.store(true);
  firstRequest_ = false;
  clearDeadline();  // the handler takes what it takes
  keepAlive_ = parser_->keep_alive();
  ServeThreads& threads = *shared_->threads;
  if (!threads.tryEnter()) {
    // Every handler slot is taken: the request waits for one in order.
    threads.enqueue([self = shared_from_this()] { self->serveRequest(); });
    return;
  }
  serveRequest();
  threads.leave();
}

// One request at a time per connection: its Response is the connection's,
// so the buffers of one answer serve the next.
void Connection::serveRequest() {
  res_.reset();
  try {
    shared_->handler(req_, res_);
  } catch (...) {
    common::diagCurrentException("http", "request handler");
    internalError(res_);
  }
  answer(res_);
}

// Once the listener stops, an answer still goes out (the stop shut the
// sockets of calls it does not wait for) and ends its connection.
void Connection::answer(Response& res) {
  if (res.dropConnection) {
    shutdown();
    return;
  }
  bool keepAlive = keepAlive_ && !shared_->stopping;
  try {
    buildAnswer(res, parser_->version(), parser_->head(), keepAlive, answer_);
  } catch (const std::exception&) {
    common::diagCurrentException("http", "answer");
    internalError(res);
    keepAlive = false;
    buildAnswer(res, parser_->version(), parser_->head(), keepAlive, answer_);
  }
  // What an idle connection holds: the fields go now, a body buffer is
  // kept for the next answer unless it grew large.
  res.reset();
  if (res.body.capacity() > kKeptSpareCapacity) std::string().swap(res.body);
  writeAnswer(keepAlive);
}

std::array<asio::const_buffer, 2> Connection::unsent(std::size_t sent) const {
  const std::string& head = answer_.head;
  const std::string& body = answer_.body;
  if (sent < head.size()) {
    return {asio::buffer(head.data() + sent, head.size() - sent), asio::buffer(body)};
  }
  sent -= head.size();
  return {asio::buffer(body.data() + sent, body.size() - sent), asio::const_buffer()};
}

// Writes what the socket takes at once from this thread, head and body in
// one call; the rest goes out as the network lets it.
void Connection::writeAnswer(bool keepAlive) {
  const std::size_t total = answer_.head.size() + answer_.body.size();
  std::size_t sent = 0;
  beast::error_code ec;
  while (!ec && sent < total) sent += socket_.write_some(unsent(sent), ec);
  if (!ec) {
    onWritten(keepAlive);
    return;
  }
  if (ec != asio::error::would_block && ec != asio::error::try_again) {
    close();
    return;
  }
  // Only an answer that waits for the network needs a time-out.
  setDeadline(ms(shared_->limits.readTimeout));
  asio::async_write(socket_, unsent(sent),
                    [self = shared_from_this(), keepAlive](beast::error_code e, std::size_t) {
                      if (e) {
                        self->close();
                        return;
                      }
                      self->onWritten(keepAlive);
                    });
}

void Connection::onWritten(bool keepAlive) {
  exchange_.store(false);
  if (answer_.body.capacity() > kKeptBodyCapacity) std::string().swap(answer_.body);
  if (!keepAlive || shared_->stopping) {
    shutdown();
    return;
  }
  parser_.reset();
  setDeadline(ms(shared_->limits.idleTimeout));
  if (buffer_.size() > 0) {
    // A pipelined request: parsed from a fresh handler, not deeper in this one.
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->parseBuffered(); });
    return;
  }
  setIdle();
  doRead();
}

// An answer to a request that could not be read; the connection ends after
// it, and whatever follows is read and thrown away, never parsed.
void Connection::failWith(int status) {
  buildRefusal(status, answer_);
  setDeadline(ms(shared_->limits.readTimeout));
  asio::async_write(socket_, unsent(0),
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
                            // The client's end of stream arrives as an error too, so a client that
                            // closes ends the drain early.
                            if (ec || self->drained_ >= kMaxDrainBytes) {
                              self->close();
                              return;
                            }
                            self->doDrain();
                          });
}

void Connection::shutdown() {
  {
    std::lock_guard lock(socketMutex_);
    if (!closed_) ::shutdown(socket_.native_handle(), SHUT_WR);
  }
  close();
}

}  // namespace trelvo::http::detail
