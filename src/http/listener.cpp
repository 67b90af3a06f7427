#include "http/listener.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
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
using detail::Reactor;

namespace {

// Pause before accepting again after a failed accept (e.g. out of
// descriptors, when an idle connection has been asked to make room).
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
// With port 0 the IPv6 socket must take the port the IPv4 one got; another
// program may hold it on IPv6 only, so a few fresh ports are tried.
constexpr int kEphemeralAttempts = 8;
// How often Stop looks whether the threads have ended.
constexpr std::chrono::milliseconds kStopPoll{1};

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
                std::chrono::duration_cast<milliseconds>(limits.idleTimeout), milliseconds(2000)});
  return std::clamp(shortest / 4, milliseconds(10), milliseconds(1000));
}

// Runs an io_context until it has nothing left to do.
void serve(asio::io_context& ioc, std::atomic<bool>& finished) {
  for (;;) {
    try {
      ioc.run();
      break;
    } catch (const std::exception& e) {
      // A completion handler should never throw; keep the thread serving.
      common::diagError("http", std::string("network thread: ") + e.what());
    } catch (...) {
      common::diagError("http", "network thread: unknown exception");
    }
  }
  finished = true;
}

struct Acceptor {
  explicit Acceptor(asio::io_context& ioc) : socket(ioc), retry(ioc) {}
  tcp::acceptor socket;
  asio::steady_timer retry;
};

// Everything one Start creates: the listening sockets on their own thread
// (never blocked by a handler) and the reactors. Stop retires it; it is
// freed once its threads have ended and no worker still owes it an answer.
struct Activation {
  explicit Activation(std::shared_ptr<ListenerShared> s) : shared(std::move(s)) {}

  ~Activation() {
    if (acceptThread.joinable()) acceptThread.join();
    for (auto& r : reactors) {
      if (r->thread.joinable()) r->thread.join();
    }
  }

  boost::system::error_code open(const tcp::endpoint& ep, bool v6only) {
    auto a = std::make_unique<Acceptor>(acceptIoc);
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

  void run(std::size_t reactorCount) {
    const auto period = sweepPeriod(shared->limits);
    for (std::size_t i = 0; i < reactorCount; ++i) {
      reactors.push_back(std::make_unique<Reactor>());
      reactors.back()->start(period);
    }
    for (auto& a : acceptors) doAccept(*a);
    acceptThread = std::thread([this] { serve(acceptIoc, acceptFinished); });
    for (auto& r : reactors) {
      Reactor* p = r.get();
      p->thread = std::thread([p] { serve(p->ioc, p->finished); });
    }
  }

  // New connections go round-robin to the reactors.
  void doAccept(Acceptor& a) {
    Reactor& r = *reactors[next++ % reactors.size()];
    a.socket.async_accept(r.ioc, [this, &a, &r](boost::system::error_code ec, tcp::socket s) {
      onAccept(a, r, ec, std::move(s));
    });
  }

  void onAccept(Acceptor& a, Reactor& r, boost::system::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted || !a.socket.is_open()) return;
    if (ec) {
      if (ec == asio::error::no_descriptors ||
          ec == boost::system::errc::too_many_files_open_in_system) {
        if (Reactor* holder = oldestIdleReactor()) {
          asio::post(holder->ioc, [holder] { holder->closeOldestIdle(); });
        }
      }
      a.retry.expires_after(kAcceptRetryDelay);
      a.retry.async_wait([this, &a](boost::system::error_code e) {
        if (!e && a.socket.is_open()) doAccept(a);
      });
      return;
    }
    place(r, std::move(s));
    doAccept(a);
  }

  // Under the cap the connection goes to its reactor; at the cap the oldest
  // idle keep-alive connection is closed on its own reactor first, and the
  // new one starts only if that made room; with none idle (or while
  // stopping) it is closed at once. The new connection always runs on the
  // reactor whose context its socket was accepted into.
  void place(Reactor& r, tcp::socket s) {
    Reactor* holder = nullptr;
    if (!shared->add()) {
      holder = shared->stopping ? nullptr : oldestIdleReactor();
      if (!holder) return;
      shared->addOverCap();
    }
    std::shared_ptr<Connection> c;
    try {
      c = std::make_shared<Connection>(std::move(s), shared, r);
    } catch (const std::exception& e) {
      shared->remove();  // an accepted connection that cannot be set up is dropped
      common::diagWarn("http", std::string("connection dropped: ") + e.what());
      return;
    }
    if (!holder) {
      asio::post(r.ioc, [c = std::move(c), &r] { r.attach(c); });
      return;
    }
    asio::post(holder->ioc, [c = std::move(c), holder, &r]() mutable {
      const bool madeRoom = holder->closeOldestIdle();
      asio::post(r.ioc, [c = std::move(c), &r, madeRoom] {
        if (madeRoom) {
          r.attach(c);
        } else {
          c->close();
        }
      });
    });
  }

  Reactor* oldestIdleReactor() const {
    Reactor* best = nullptr;
    std::uint64_t oldest = detail::kNoIdle;
    for (const auto& r : reactors) {
      const auto ticket = r->oldestIdle.load(std::memory_order_relaxed);
      if (ticket < oldest) {
        oldest = ticket;
        best = r.get();
      }
    }
    return best;
  }

  // Closes the listening sockets and every connection; the threads end once
  // their context has nothing left.
  void close() {
    asio::post(acceptIoc, [this] {
      for (auto& a : acceptors) {
        boost::system::error_code ignored;
        a->socket.close(ignored);
        a->retry.cancel();
      }
    });
    for (auto& r : reactors) {
      r->stopping = true;
      asio::post(r->ioc, [p = r.get()] { p->shutdown(); });
    }
  }

  bool settled() const {
    return acceptFinished && std::all_of(reactors.begin(), reactors.end(),
                                         [](const auto& r) { return r->finished.load(); });
  }

  bool ended() const {
    return acceptFinished && std::all_of(reactors.begin(), reactors.end(), [](const auto& r) {
             return r->finished && r->pendingJobs == 0;
           });
  }

  // Reactors go last: a connection must not outlive its context.
  std::shared_ptr<ListenerShared> shared;
  std::vector<std::unique_ptr<Reactor>> reactors;
  asio::io_context acceptIoc{1};
  std::vector<std::unique_ptr<Acceptor>> acceptors;
  std::size_t next = 0;  // acceptor thread only
  std::atomic<bool> acceptFinished{false};
  std::thread acceptThread;
  unsigned short port = 0;
};

}  // namespace

struct Listener::Impl {
  Impl(Handler handler, ListenerLimits limits)
      : shared(std::make_shared<ListenerShared>(std::move(handler), limits)),
        pool(limits.workerThreads) {
    shared->pool = &pool;
    shared->cap = std::max<std::size_t>(1, limits.maxConnections);
  }

  // Frees the activations that no thread and no worker uses any more.
  void pruneRetired() {
    std::erase_if(retired, [](const auto& a) { return a->ended(); });
  }

  std::shared_ptr<ListenerShared> shared;
  std::unique_ptr<Activation> current;
  std::vector<std::unique_ptr<Activation>> retired;
  std::mutex controlMutex;  // start and stop
  std::atomic<bool> active{false};
  std::atomic<unsigned short> port{0};
  detail::HandlerPool pool;
};

Listener::Listener(Handler handler, ListenerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), limits)) {}

Listener::~Listener() {
  stop();
  // Running handlers finish first: their answers are posted to contexts
  // that must still exist.
  impl_->pool.join();
  impl_->retired.clear();  // joins what is left of every activation
}

void Listener::start(unsigned short port) {
  std::lock_guard lock(impl_->controlMutex);
  if (impl_->active) return;
  impl_->pruneRetired();
  const std::size_t descriptors = raiseDescriptorLimit();
  auto activation = std::make_unique<Activation>(impl_->shared);
  if (const auto ec = activation->bindAll(port)) throw std::runtime_error(bindErrorText(ec));
  const std::size_t wanted = impl_->shared->limits.maxConnections;
  const std::size_t cap = http::connectionCap(wanted, descriptors, openDescriptorCount());
  if (cap < wanted) {
    common::diagWarn("http", "connection cap lowered to " + std::to_string(cap) +
                                 " for the descriptor limit " + std::to_string(descriptors));
  }
  impl_->shared->cap = cap;
  impl_->shared->stopping = false;
  activation->run(std::max<std::size_t>(1, impl_->shared->limits.ioThreads));
  impl_->port = activation->port;
  impl_->current = std::move(activation);
  impl_->active = true;
}

void Listener::stop() {
  std::lock_guard lock(impl_->controlMutex);
  if (!impl_->active) return;
  impl_->shared->stopping = true;
  Activation& a = *impl_->current;
  a.close();
  while (!a.settled()) std::this_thread::sleep_for(kStopPoll);
  a.acceptThread.join();
  for (auto& r : a.reactors) {
    if (r->finished && r->thread.joinable()) r->thread.join();
  }
  impl_->retired.push_back(std::move(impl_->current));
  impl_->port = 0;
  impl_->active = false;
}

bool Listener::active() const {
  return impl_->active;
}

unsigned short Listener::port() const {
  return impl_->port;
}

std::size_t Listener::openConnections() const {
  return impl_->shared->count();
}

std::size_t Listener::connectionCap() const {
  return impl_->shared->cap;
}

std::size_t Listener::handlerThreads() const {
  return impl_->pool.threadCount();
}

}  // namespace trelvo::http
