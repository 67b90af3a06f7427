/*
 * Decides who may read the probe and metrics pages, and supplies figures on sessions and
 * connection pools. MetricsAccess parses the allow-list once into IPv4 and IPv6 networks, and
 * admitProbe checks a request's remote address against them before its method. MetricsCollector
 * registers a callback with the shared metrics registry, and serveMetrics returns what that
 * registry renders.
 */
#include "server/metrics_endpoint.h"

#include <boost/asio/ip/address.hpp>
#include <utility>

#include "common/diag_log.h"
#include "common/metrics.h"
#include "common/text.h"
#include "db/erp_session.h"
#include "payment/dravona_checkout_conn.h"

namespace trelvo::server {

namespace ip = boost::asio::ip;

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A single address is a network of its whole width.
bool addEntry(std::string_view entry, std::vector<ip::network_v4>& v4,
              std::vector<ip::network_v6>& v6) {
  boost::system::error_code ec;
  const std::string text(entry);
  const auto slash = text.find('/');
  // Without a slash the length is npos and substr yields the whole text; with one, the part before
  // it tells which family the network belongs to.
  const ip::address address = ip::make_address(text.substr(0, slash), ec);
  if (ec) return false;
  if (slash == std::string::npos) {
    if (address.is_v4()) {
      v4.emplace_back(address.to_v4(), 32);
    } else {
      v6.emplace_back(address.to_v6(), 128);
    }
    return true;
  }
  if (address.is_v4()) {
    const auto network = ip::make_network_v4(text, ec);
    if (!ec) v4.push_back(network.canonical());
  } else {
    const auto network = ip::make_network_v6(text, ec);
    if (!ec) v6.push_back(network.canonical());
  }
  return !ec;
}

}  // namespace

// Cuts the list at commas and trims the pieces. A bad entry costs a warning and is dropped, while
// the others still count; an empty list leaves loopback callers alone admitted.
MetricsAccess::MetricsAccess(std::string_view allowList) {
  while (!allowList.empty()) {
    const auto comma = allowList.find(',');
    const std::string_view entry = trimmed(allowList.substr(0, comma));
    allowList = comma == std::string_view::npos ? std::string_view{} : allowList.substr(comma + 1);
    // Skips the gap left by a doubled or trailing comma without a warning.
    if (entry.empty()) continue;
    if (!addEntry(entry, v4_, v6_)) {
      common::diagWarn("config", "Metrics/Allow: '" + std::string(entry) +
                                     "' is not an address or network; it is left out");
    }
  }
}

// An address that does not parse is refused. The peer is compared as a network of full width,
// within its own family.
bool MetricsAccess::allows(std::string_view address) const {
  boost::system::error_code ec;
  ip::address peer = ip::make_address(std::string(address), ec);
  if (ec) return false;
  if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
    peer = ip::make_address_v4(ip::v4_mapped, peer.to_v6());
  }
  if (peer.is_loopback()) return true;
  if (peer.is_v4()) {
    const ip::network_v4 host(peer.to_v4(), 32);
    for (const auto& n : v4_) {
      if (host == n || host.is_subnet_of(n)) return true;
    }
  } else {
    const ip::network_v6 host(peer.to_v6(), 128);
    for (const auto& n : v6_) {
      if (host == n || host.is_subnet_of(n)) return true;
    }
  }
  return false;
}

// The callback keeps a reference to the session manager, which must therefore outlive this object.
// The figures are read when the callback runs, not at registration.
MetricsCollector::MetricsCollector(rest::SessionManager& sessions)
    : id_(common::metrics().addCollector([&sessions](std::string& out) {
        common::renderFamily(out, "trelvo_sessions", "gauge", "Live REST sessions.",
                             {{"", static_cast<double>(sessions.count())}});
        const std::pair<const char*, db::SessionPools*> pools[] = {
            {"servico", &db::SessionPools::shared()},
            {"conector", &payment::connectorPools()},
            {"token", &payment::tokenConnectorPools()}};
        // One list per family, because the text format wants the samples of a family together: the
        // loop goes by pool, the output by metric.
        std::vector<std::pair<std::string, double>> open, inUse, waits;
        for (const auto& [name, pool] : pools) {
          const db::ConnectionPool::Stats s = pool->stats();
          const std::string label = common::metricLabel("pool", name);
          open.emplace_back(label, static_cast<double>(s.open));
          inUse.emplace_back(label, static_cast<double>(s.inUse));
          waits.emplace_back(label, static_cast<double>(s.waits));
        }
        common::renderFamily(out, "trelvo_db_connections_open", "gauge",
                             "Database connections open, idle and in use.", open);
        common::renderFamily(out, "trelvo_db_connections_in_use", "gauge",
                             "Database connections lent to a call.", inUse);
        common::renderFamily(out, "trelvo_db_pool_waits_total", "counter",
                             "Borrows that waited for a free connection.", waits);
      })) {}

// Unregisters the callback, so that a later render does not reach a session manager that is gone.
MetricsCollector::~MetricsCollector() {
  common::metrics().removeCollector(id_);
}

// On false the response is already filled in and the caller must return without touching it. The
// address is checked first, so a stranger's POST gets 403 and not 405.
bool admitProbe(const MetricsAccess& access, const http::Request& req, http::Response& res) {
  if (!access.allows(req.remoteAddress)) {
    res.status = 403;
    res.headers.set("Content-Type", "text/plain; charset=utf-8");
    res.body = "Forbidden";
    return false;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 405;
    res.headers.set("Allow", "GET, HEAD");
    res.headers.set("Content-Type", "text/plain; charset=utf-8");
    res.body = "Method Not Allowed";
    return false;
  }
  return true;
}

void serveMetrics(const MetricsAccess& access, const http::Request& req, http::Response& res) {
  if (!admitProbe(access, req, res)) return;
  res.status = 200;
  res.headers.set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  res.headers.set("Cache-Control", "no-store");
  res.body = common::metrics().render();
}

}  // namespace trelvo::server
