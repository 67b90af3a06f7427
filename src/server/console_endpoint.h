#pragma once
// The operator console: GET /console (a page of its own files, refreshing
// itself) and the data it reads, for loopback callers and the Metrics
// allow-list only, the rule of /metrics:
//
//   GET  /console/agora          calls per 10 s by operation and outcome over
//                                15 minutes, p50/p99, sessions, pools,
//                                gateway calls by situation, settlement jobs
//   GET  /console/chamadas       the last intake calls (?id=part, ?n=count)
//   GET  /console/log            one call's transaction log lines (?chamada=N)
//   GET  /console/cartoes        card orders by settlement state, failed jobs
//   GET  /console/pedido         one order's card history and integration
//                                log rows (?seq=SEQUENCIAL_PEDIDO)
//   POST /console/reprocessar    retries a failed job (job=ID), with the
//                                token of the page in X-Console-Token
//
// No call creates a session. The ERP reads run on the calling handler
// thread, bounded in rows; nothing answered holds a password, a token, a
// client secret or a session id.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "http/message.h"
#include "server/metrics_endpoint.h"

namespace trelvo::settlement {
class SettlementService;
}

namespace trelvo::server {

inline constexpr std::string_view kConsolePath = "/console";
inline constexpr std::string_view kConsoleTokenHeader = "X-Console-Token";

// The tokens of the pages handed out lately: a retry must carry one, so a
// page of another site cannot post one through the operator's browser.
class ConsoleTokens {
 public:
  static constexpr std::size_t kKept = 64;
  static constexpr std::chrono::hours kValid{12};

  std::string issue();
  bool valid(std::string_view token);

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> tokens_;
};

class Console {
 public:
  Console(const MetricsAccess& access, settlement::SettlementService& settlement,
          std::string configPath);

  // True when the path is the console's: /console or below it.
  static bool matches(const http::Request& req);
  void serve(const http::Request& req, http::Response& res);

 private:
  void servePage(http::Response& res, std::string_view file, std::string_view type);
  void serveAgora(http::Response& res);
  void serveChamadas(const http::Request& req, http::Response& res);
  void serveLog(const http::Request& req, http::Response& res);
  void serveCartoes(http::Response& res);
  void servePedido(const http::Request& req, http::Response& res);
  void serveReprocessar(const http::Request& req, http::Response& res);

  const MetricsAccess& access_;
  settlement::SettlementService& settlement_;
  const std::string configPath_;
  ConsoleTokens tokens_;
};

}  // namespace trelvo::server
