#include "http/listener.h"

#include <sched.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/diag_log.h"
#include "http/connection.h"
#include "http/descriptor_limit.h"

namespace trelvo::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using detail::Connection;
using detail::ListenerShared;
using detail::ServeThreads;

namespace {

// Pause before accepting again after a failed accept (e.g. out of
// descriptors, when an idle connection has been asked to make room).
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
// With port 0 the IPv6 socket must take the port the IPv4 one got; another
// program may hold it on IPv6 only, so a few fresh ports are tried.
constexpr int kEphemeralAttempts = 8;
// How often, and how many times, Stop looks whether the threads have ended
// (a handler still running keeps its thread; Stop does not wait for it).
constexpr std::chrono::milliseconds kStopPoll{1};
constexpr int kStopWaits = 200;
// How long a stop waits for answers of calls in flight to go out.
constexpr std::chrono::seconds kAnswerGrace{2};

std::string bindErrorText(const boost::system::error_code& ec) {
  if (ec == asio::error::address_in_use) {
    return "Could not bind socket. Address and port are already in use. (" + ec.message() + ")";
  }
  return "Could not bind socket. (" + ec.message() + ")";
}

bool noIpv6(const boost::system::error_code& ec) {
  return ec == asio::error::address_family_not_supported ||
         ec == boost::system::errc::address_not_available ||
         ec == asio::error::operation_not_supported;
}

// Deadlines are checked a few times within the shortest timeout, so none
// is overrun by more than a quarter of it (and never by more than a second).
std::chrono::milliseconds sweepPeriod(const ListenerLimits& limits) {
  using std::chrono::milliseconds;
  const auto shortest =
      std::min({std::chrono::duration_cast<milliseconds>(limits.readTimeout),
                std::chrono::duration_cast<milliseconds>(limits.firstHeaderTimeout),
                std::chrono::duration_cast<milliseconds>(limits.idleTimeout), milliseconds(2000)});
  return std::clamp(shortest / 4, milliseconds(10), milliseconds(1000));
}

struct Acceptor {
  explicit Acceptor(asio::io_context& ioc) : socket(ioc), retry(ioc) {}
  tcp::acceptor socket;
  asio::steady_timer retry;
};

asio::ip::address peerAddress(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  return addr;
}

// Everything one Start creates: the listening sockets, the connections and
// the threads serving them, all on one io_context. Stop retires it; it is
// freed once every thread has ended (a handler still running when Stop
// came keeps its thread until it returns).
struct Activation {
  Activation(const Handler& handler, const ListenerLimits& limits)
      : shared(std::make_shared<ListenerShared>(handler, limits)),
        control(asio::make_strand(ioc)),
        sweepTimer(ioc),
        threads(ioc, limits.ioThreads, limits.workerThreads) {
    shared->threads = &threads;
  }

  // Only once ended(), or with no thread started: the threads go first.
  ~Activation() { ioc.stop(); }

  boost::system::error_code open(const tcp::endpoint& ep, bool v6only) {
    auto a = std::make_unique<Acceptor>(ioc);
    boost::system::error_code ec;
    a->socket.open(ep.protocol(), ec);
    if (!ec && ep.protocol() == tcp::v6()) a->socket.set_option(asio::ip::v6_only(v6only), ec);
    if (!ec) a->socket.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a->socket.bind(ep, ec);
    if (!ec) a->socket.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptors.push_back(std::move(a));
    return ec;
  }

  boost::system::error_code bindAll(unsigned short requested) {
    for (int attempt = 0; attempt < kEphemeralAttempts; ++attempt) {
      acceptors.clear();
      auto ec = open(tcp::endpoint(tcp::v4(), requested), false);
      if (ec) return ec;
      const auto local = acceptors.front()->socket.local_endpoint(ec);
      if (ec) {
        acceptors.clear();
        return ec;
      }
      const unsigned short bound = local.port();
      ec = open(tcp::endpoint(tcp::v6(), bound), true);
      if (!ec || noIpv6(ec)) {
        port = bound;
        return {};
      }
      if (requested != 0 || ec != asio::error::address_in_use) {
        acceptors.clear();
        return ec;
      }
    }
    acceptors.clear();
    return asio::error::address_in_use;
  }

  void run() {
    period = sweepPeriod(shared->limits);
    for (auto& a : acceptors) doAccept(*a);
    sweep();
    threads.start();
  }

  void doAccept(Acceptor& a) {
    a.socket.async_accept(
        asio::bind_executor(control, [this, &a](boost::system::error_code ec, tcp::socket s) {
          onAccept(a, ec, std::move(s));
        }));
  }

  void onAccept(Acceptor& a, boost::system::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted || !a.socket.is_open()) return;
    if (ec) {
      if (ec == asio::error::no_descriptors ||
          ec == boost::system::errc::too_many_files_open_in_system) {
        shared->closeOldestIdle();
      }
      a.retry.expires_after(kAcceptRetryDelay);
      a.retry.async_wait(asio::bind_executor(control, [this, &a](boost::system::error_code e) {
        if (!e && a.socket.is_open()) doAccept(a);
      }));
      return;
    }
    place(std::move(s));
    doAccept(a);
  }

  // A peer at its share makes room with its own oldest idle keep-alive
  // connection, and is refused with none idle. Under the cap the connection
  // starts; at the cap the oldest idle keep-alive connection is shut down
  // to make room, and with none idle (or while stopping) the new one is
  // closed.
  void place(tcp::socket s) {
    boost::system::error_code ec;
    const auto remote = s.remote_endpoint(ec);
    if (ec) return;  // the peer is already gone
    const auto peer = peerAddress(remote);
    bool replaces = false;  // an idle connection of the peer is closing for it
    if (!shared->addPeer(peer)) {
      if (shared->stopping || !shared->closeOldestIdle(&peer)) return;
      shared->addPeerOverCap(peer);
      replaces = true;
    }
    if (replaces) {
      shared->addOverCap();
    } else if (!shared->add()) {
      if (shared->stopping || !shared->closeOldestIdle()) {
        shared->removePeer(peer);
        return;
      }
      shared->addOverCap();
    }
    std::shared_ptr<Connection> c;
    try {
      c = std::make_shared<Connection>(std::move(s), shared, peer);
      shared->enlist(c);
    } catch (const std::exception& e) {
      if (!c) {
        // An accepted connection that cannot be set up is dropped.
        shared->removePeer(peer);
        shared->remove();
      }
      common::diagWarn("http", std::string("connection dropped: ") + e.what());
      return;
    }
    c->run();
  }

  // Deadlines are enforced by a coarse sweep of the connections instead of
  // a timer re-armed per request.
  void sweep() {
    const std::int64_t now = detail::nowTicks();
    shared->forEach([now](Connection& c) { c.checkDeadline(now); });
    sweepTimer.expires_after(period);
    sweepTimer.async_wait(asio::bind_executor(control, [this](boost::system::error_code ec) {
      if (!ec && !shared->stopping) sweep();
    }));
  }

  // Closes the listening sockets and shuts every connection down that is
  // not between a request and its answer, on a serving thread (one is
  // always free of handlers). A call whose handler has returned may be
  // writing its answer, or about to: a server that stops once its calls
  // ended would otherwise lose answers of calls it reported as done. Those
  // get a short grace; a handler still running is not waited for beyond
  // it. Then the threads leave as soon as they are out of a handler.
  void close() {
    shared->stopping = true;
    std::promise<void> closed;
    asio::post(control, [this, &closed] {
      for (auto& a : acceptors) {
        boost::system::error_code ignored;
        a->socket.close(ignored);
        a->retry.cancel();
      }
      sweepTimer.cancel();
      shared->forEach([](Connection& c) {
        if (!c.inExchange()) c.kill();
      });
      closed.set_value();
    });
    closed.get_future().wait();
    const auto graceEnd = std::chrono::steady_clock::now() + kAnswerGrace;
    while (exchanges() > 0 && std::chrono::steady_clock::now() < graceEnd) {
      std::this_thread::sleep_for(kStopPoll);
    }
    shared->forEach([](Connection& c) { c.kill(); });
    ioc.stop();
    threads.release();
  }

  std::size_t exchanges() {
    std::size_t n = 0;
    shared->forEach([&n](Connection& c) { n += c.inExchange() ? 1 : 0; });
    return n;
  }

  bool ended() const { return threads.ended(); }

  // Destroyed in reverse: the threads are joined first, and the io_context
  // goes last, with the connections its pending operations still hold.
  asio::io_context ioc;
  std::shared_ptr<ListenerShared> shared;
  // The listening sockets, their retry timers and the sweep run one at a
  // time here, so Stop's closing never races an accept.
  asio::strand<asio::io_context::executor_type> control;
  asio::steady_timer sweepTimer;
  std::chrono::milliseconds period{1000};
  std::vector<std::unique_ptr<Acceptor>> acceptors;
  unsigned short port = 0;
  ServeThreads threads;
};

}  // namespace

struct Listener::Impl {
  Impl(Handler h, ListenerLimits l) : handler(std::move(h)), limits(l) {}

  // Frees the activations whose threads have all ended.
  void pruneRetired() {
    std::erase_if(retired, [](const auto& a) { return a->ended(); });
  }

  Handler handler;
  ListenerLimits limits;
  std::unique_ptr<Activation> current;
  std::vector<std::unique_ptr<Activation>> retired;
  mutable std::mutex controlMutex;  // start, stop and the figures
  std::atomic<bool> active{false};
  std::atomic<unsigned short> port{0};
  std::size_t cap = 1;
  std::size_t peerCap = 1;
};

std::size_t affinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const std::size_t n = std::thread::hardware_concurrency();
  return n < 1 ? 1 : n;
}

std::size_t defaultIoThreads() {
  return std::min<std::size_t>(affinityCores(), 16);
}

std::size_t defaultHandlerThreads(std::size_t databasePool) {
  return std::max<std::size_t>(1, databasePool) + defaultIoThreads();
}

std::size_t peerConnectionCap(const ListenerLimits& limits, std::size_t connectionCap) {
  // A tenth of the cap, but a peer (a proxy, the CRM's pool) may always
  // hold a working number.
  constexpr std::size_t kMinDefault = 64;
  const std::size_t wanted = limits.maxConnectionsPerPeer != 0
                                 ? limits.maxConnectionsPerPeer
                                 : std::max(connectionCap / 10, kMinDefault);
  return std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(1, connectionCap));
}

Listener::Listener(Handler handler, ListenerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), limits)) {}

Listener::~Listener() {
  stop();
  // Running handlers finish first: their threads belong to the activations.
  impl_->retired.clear();
}

void Listener::start(unsigned short port) {
  std::lock_guard lock(impl_->controlMutex);
  if (impl_->active) return;
  impl_->pruneRetired();
  const std::size_t descriptors = raiseDescriptorLimit();
  auto activation = std::make_unique<Activation>(impl_->handler, impl_->limits);
  if (const auto ec = activation->bindAll(port)) throw std::runtime_error(bindErrorText(ec));
  const std::size_t wanted = impl_->limits.maxConnections;
  const std::size_t cap = http::connectionCap(wanted, descriptors, openDescriptorCount());
  if (cap < wanted) {
    common::diagWarn("http", "connection cap lowered to " + std::to_string(cap) +
                                 " for the descriptor limit " + std::to_string(descriptors));
  }
  activation->shared->cap = cap;
  activation->shared->peerCap = peerConnectionCap(impl_->limits, cap);
  impl_->cap = cap;
  impl_->peerCap = activation->shared->peerCap;
  activation->run();
  impl_->port = activation->port;
  impl_->current = std::move(activation);
  impl_->active = true;
}

void Listener::stop() {
  std::lock_guard lock(impl_->controlMutex);
  if (!impl_->active) return;
  impl_->current->close();
  impl_->retired.push_back(std::move(impl_->current));
  impl_->port = 0;
  impl_->active = false;
  // The threads out of a handler leave at once; without a handler left
  // running the connections' descriptors are given back now.
  for (int i = 0; i < kStopWaits && !impl_->retired.back()->threads.settled(); ++i) {
    std::this_thread::sleep_for(kStopPoll);
  }
  impl_->pruneRetired();
}

bool Listener::active() const {
  return impl_->active;
}

unsigned short Listener::port() const {
  return impl_->port;
}

std::size_t Listener::openConnections() const {
  std::lock_guard lock(impl_->controlMutex);
  return impl_->current ? impl_->current->shared->count() : 0;
}

std::size_t Listener::idleConnections() const {
  std::shared_ptr<detail::ListenerShared> shared;
  {
    std::lock_guard lock(impl_->controlMutex);
    if (impl_->current) shared = impl_->current->shared;
  }
  std::size_t idle = 0;
  if (shared) shared->forEach([&](detail::Connection& c) { idle += c.idle() ? 1 : 0; });
  return idle;
}

std::size_t Listener::connectionCap() const {
  std::lock_guard lock(impl_->controlMutex);
  return impl_->cap;
}

std::size_t Listener::peerCap() const {
  std::lock_guard lock(impl_->controlMutex);
  return impl_->peerCap;
}

std::size_t Listener::handlerThreads() const {
  std::lock_guard lock(impl_->controlMutex);
  if (!impl_->current) return 0;
  const std::size_t started = impl_->current->threads.started();
  return started > impl_->limits.ioThreads ? started - impl_->limits.ioThreads : 0;
}

}  // namespace trelvo::http
