#include "http/listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/connection.h"

namespace trelvo::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using detail::Connection;
using detail::ListenerShared;

namespace {

// Pause before accepting again after a failed accept (e.g. out of descriptors).
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
// With port 0 the IPv6 socket must take the port the IPv4 one got; another
// program may hold it on IPv6 only, so a few fresh ports are tried.
constexpr int kEphemeralAttempts = 8;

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

using Strand = asio::strand<asio::io_context::executor_type>;

struct Acceptor {
  explicit Acceptor(asio::io_context& ioc)
      : strand(asio::make_strand(ioc)), socket(strand), retry(strand) {}
  Strand strand;
  tcp::acceptor socket;
  asio::steady_timer retry;
};

}  // namespace

struct Listener::Impl {
  Impl(Handler handler, ListenerLimits limits)
      : shared(std::make_shared<ListenerShared>(std::move(handler), limits)),
        workers(std::max<std::size_t>(1, limits.workerThreads)) {
    shared->workers = &workers;
  }

  // Opens one acceptor; returns the error instead of throwing.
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

  void doAccept(Acceptor& a) {
    a.socket.async_accept(
        asio::make_strand(ioc),
        [this, &a](boost::system::error_code ec, tcp::socket s) { onAccept(a, ec, std::move(s)); });
  }

  void onAccept(Acceptor& a, boost::system::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted || !a.socket.is_open()) return;
    if (ec) {
      a.retry.expires_after(kAcceptRetryDelay);
      a.retry.async_wait([this, &a](boost::system::error_code e) {
        if (!e && a.socket.is_open()) doAccept(a);
      });
      return;
    }
    try {
      auto c = std::make_shared<Connection>(std::move(s), shared);
      // Beyond the limit (or while stopping) the new connection is closed at once.
      if (shared->add(c)) c->run();
    } catch (const std::exception&) {
      // An accepted connection that cannot be set up is dropped.
    }
    doAccept(a);
  }

  asio::io_context ioc;
  std::shared_ptr<ListenerShared> shared;
  std::vector<std::unique_ptr<Acceptor>> acceptors;
  std::vector<std::thread> ioThreads;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::mutex controlMutex;  // start and stop
  std::atomic<bool> active{false};
  std::atomic<unsigned short> port{0};
  // Declared last: joined first, so a running handler can still post its
  // answer to the I/O context.
  asio::thread_pool workers;
};

Listener::Listener(Handler handler, ListenerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), limits)) {}

Listener::~Listener() {
  stop();
  impl_->workers.join();
}

void Listener::start(unsigned short port) {
  std::lock_guard lock(impl_->controlMutex);
  if (impl_->active) return;
  impl_->ioc.restart();
  if (const auto ec = impl_->bindAll(port)) throw std::runtime_error(bindErrorText(ec));
  impl_->shared->stopping = false;
  impl_->work.emplace(impl_->ioc.get_executor());
  for (auto& a : impl_->acceptors) {
    asio::post(a->strand, [this, p = a.get()] { impl_->doAccept(*p); });
  }
  const std::size_t n = std::max<std::size_t>(1, impl_->shared->limits.ioThreads);
  for (std::size_t i = 0; i < n; ++i) {
    impl_->ioThreads.emplace_back([this] {
      for (;;) {
        try {
          impl_->ioc.run();
          return;
        } catch (...) {
          // A handler should never throw; keep the thread serving if one does.
        }
      }
    });
  }
  impl_->active = true;
}

void Listener::stop() {
  std::lock_guard lock(impl_->controlMutex);
  if (!impl_->active) return;
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard sharedLock(impl_->shared->mutex);
    impl_->shared->stopping = true;
    for (auto& [ptr, weak] : impl_->shared->connections) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& a : impl_->acceptors) {
    asio::post(a->strand, [p = a.get()] {
      boost::system::error_code ignored;
      p->socket.close(ignored);
      p->retry.cancel();
    });
  }
  for (auto& c : open) c->close();
  open.clear();
  impl_->work.reset();
  for (auto& t : impl_->ioThreads) t.join();
  impl_->ioThreads.clear();
  impl_->acceptors.clear();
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

}  // namespace trelvo::http
