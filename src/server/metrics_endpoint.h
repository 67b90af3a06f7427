#pragma once
// GET /metrics: the process's figures in the Prometheus text format, for
// loopback callers and the addresses or networks of the allow-list only
// (config.ini, section "Metrics", key "Allow": "10.1.2.3, 10.8.0.0/16,
// fd00::/8"). The peer address counts, never a forwarding header.

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "rest/session.h"

namespace trelvo::server {

inline constexpr std::string_view kMetricsPath = "/metrics";

class MetricsAccess {
 public:
  // Entries that cannot be read are reported and left out.
  explicit MetricsAccess(std::string_view allowList = {});
  bool allows(std::string_view address) const;

 private:
  std::vector<boost::asio::ip::network_v4> v4_;
  std::vector<boost::asio::ip::network_v6> v6_;
};

// Registers, for as long as it lives, the figures read at scrape time:
// live sessions and the database pools.
class MetricsCollector {
 public:
  explicit MetricsCollector(rest::SessionManager& sessions);
  ~MetricsCollector();
  MetricsCollector(const MetricsCollector&) = delete;
  MetricsCollector& operator=(const MetricsCollector&) = delete;

 private:
  std::size_t id_;
};

// Lets GET and HEAD of an allowed peer through; answers 403 or 405 and
// returns false otherwise.
bool admitProbe(const MetricsAccess& access, const http::Request& req, http::Response& res);

void serveMetrics(const MetricsAccess& access, const http::Request& req, http::Response& res);

}  // namespace trelvo::server
