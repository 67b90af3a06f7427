// Payment-link creations per second against the in-process gateway
// stand-in. The rows here make the request directly with libcurl, the way
// the server's connector makes it (POST of the link body with a bearer
// token, a fresh handle and connection per call); a connector row added to
// the same table is compared with them:
//   - "direct" on one thread (the connector's goal: at least 0.8 of it);
//   - "direct, 200 ms, 8 threads" with the stand-in holding every answer
//     200 ms (the goal for 8 sessions: at least 0.8 of 8 / 0.2 s = 32/s).
//
// A link creation cannot answer before the order's link columns are on
// disk, after the gateway's answer: it takes at least one call and one
// durable commit. The bench measures durable commits on the same disk and
// prints the ratio that this floor alone leaves, for any implementation.
//
// The connector rows run CriarLinkPagamento for card orders of an embedded
// ERP in a temp folder whose gateway row points at the stand-in, each
// thread in a REST session of its own (as concurrent CRM sessions do).
//
//   bench_gateway [seconds per row]   (default 5)

#include <curl/curl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/diag_log.h"
#include "durable_commits.h"
#include "erp/erp_database.h"
#include "erp/routines.h"
#include "gateway/gateway_sandbox.h"
#include "payment/cielo_checkout.h"

namespace {

using trelvo::sandbox::gateway::GatewaySandbox;
using Json = nlohmann::ordered_json;

constexpr long kCallTimeoutSeconds = 30;
constexpr auto kSlowAnswer = std::chrono::milliseconds(200);
constexpr int kSessions = 8;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One POST; returns the HTTP status (0 when the call failed).
long post(const std::string& url, const std::string& body, const std::string& authorization,
          const std::string& userPassword, std::string* answer) {
  const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return 0;
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
  if (list && !authorization.empty()) {
    if (curl_slist* grown = curl_slist_append(list, authorization.c_str())) list = grown;
  }
  const std::unique_ptr<curl_slist, ListDeleter> headers(list);
  std::string sink;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!userPassword.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERPWD, userPassword.c_str());
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, answer ? answer : &sink);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kCallTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// The link body the server sends for an order.
std::string linkBody(int n) {
  return Json{{"Type", "Asset"},
              {"name", "Pedido (" + std::to_string(n) + ")"},
              {"description", "QUEIJO MINAS 1,2 KG |PRESUNTO COZIDO 3,5|"},
              {"showDescription", "true"},
              {"price", "84700"},
              {"weight", "4700"},
              {"shipping", {{"type", "Free"}}},
              {"SoftDescriptor", "Pedido" + std::to_string(n)}}
      .dump();
}

// An embedded ERP for the connector rows: card orders 1000.. (one per
// thread), and a config.ini with the login the connectors work as.
class Erp {
 public:
  Erp(const std::string& gatewayUrl, int orders) {
    namespace fs = std::filesystem;
    trelvo::erp::installRoutines();
    dir_ = fs::temp_directory_path() / ("trelvo-bench-gateway-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string db = (dir_ / "erp.db").string();
    trelvo::erp::InitOptions init;
    init.gatewayUrl = gatewayUrl;
    trelvo::erp::initDatabase(db, init);
    std::ofstream(dir_ / "config.ini")
        << "[Server]\nDatabase=" << db << "\nUser_Name=" << trelvo::erp::kDefaultUser
        << "\nPassword=" << trelvo::erp::kDefaultPassword << "\n";
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    for (int i = 0; i < orders; ++i) {
      const std::string seq = std::to_string(1000 + i);
      const std::string sql =
          "INSERT INTO VELMORA_VEN_PEDIDO (SEQUENCIAL_PEDIDO, CODIGO_EMPRESA, NUMERO_PEDIDO,"
          " SITUACAO, CODIGO_CLIENTE, DATA_EMISSAO, VALOR, ID_ESPECIE_COBRANCA) VALUES (" +
          seq + ", 1, " + seq +
          ", 'A', 1001, '2024-06-03 00:00:00', 847, 2);"
          "INSERT INTO VELMORA_VEN_ITEM_PEDIDO (SEQUENCIAL_ITEM_PEDIDO, SEQUENCIAL_PEDIDO,"
          " SEQUENCIAL_PRODUTO, QUANTIDADE, VALOR_UNITARIO, EXPEDIDO) VALUES (" +
          seq + ", " + seq + ", 1, 10, 70, 0)";
      sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(h);
    options_.configPath = (dir_ / "config.ini").string();
    options_.login = trelvo::payment::ConnectorLogin{db, trelvo::erp::kDefaultUser,
                                                     trelvo::erp::kDefaultPassword};
  }
  const std::filesystem::path& dir() const { return dir_; }

  ~Erp() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // One link creation for thread t's order.
  bool criar(int t) {
    trelvo::payment::TCieloCheckout checkout(options_);
    checkout.vIdentificador = trelvo::payment::kIdentificadorTrelvoCRM;
    std::string answer;
    return checkout.CriarLinkPagamento(std::to_string(1000 + t), answer) == "OK";
  }

 private:
  std::filesystem::path dir_;
  trelvo::payment::CheckoutOptions options_;
};

struct Row {
  std::string name;
  int threads = 1;
  // One link creation by thread `t`; true when it succeeded.
  std::function<bool(int t, int n)> call;
};

struct Result {
  long calls = 0;
  long failures = 0;
  double perSecond = 0;
};

// Calls finished within `length` count; the one each thread is in when the
// time is up does not, so a 200 ms call cannot stretch the window.
Result run(const Row& row, std::chrono::seconds length) {
  std::atomic<long> calls{0};
  std::atomic<long> failures{0};
  auto& clock = trelvo::common::clock();
  const auto end = clock.steadyNow() + length;
  std::vector<std::thread> threads;
  for (int t = 0; t < row.threads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0;; ++n) {
        const bool ok = row.call(t, n);
        if (clock.steadyNow() > end) break;
        if (!ok) failures.fetch_add(1);
        calls.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  const double seconds = std::chrono::duration<double>(length).count();
  return {calls.load(), failures.load(), static_cast<double>(calls.load()) / seconds};
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds length(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  trelvo::common::setDiagLevel(trelvo::common::DiagLevel::Warn);

  GatewaySandbox sandbox;
  sandbox.start();
  const auto& o = sandbox.options();
  std::string answer;
  if (post(sandbox.baseUrl() + "api/public/v2/token", "{}", "", o.clientId + ":" + o.clientSecret,
           &answer) != 200) {
    std::fprintf(stderr, "no token from the stand-in\n");
    return 1;
  }
  const std::string bearer =
      "Authorization: Bearer " + Json::parse(answer).at("access_token").get<std::string>();
  const std::string links = sandbox.baseUrl() + "api/public/v1/products/";
  const auto direct = [&](int, int n) {
    return post(links, linkBody(n), bearer, "", nullptr) == 201;
  };

  std::printf("%-36s %8s %10s %10s %8s\n", "row", "threads", "calls", "per second", "failed");
  const auto print = [](const Row& row, const Result& r) {
    std::printf("%-36s %8d %10ld %10.1f %8ld\n", row.name.c_str(), row.threads, r.calls,
                r.perSecond, r.failures);
  };

  Erp erp(sandbox.baseUrl(), kSessions);
  const auto connector = [&](int t, int) { return erp.criar(t); };

  const Row fast{"direct (libcurl)", 1, direct};
  const Result fastResult = run(fast, length);
  print(fast, fastResult);
  const Row viaConnector{"CriarLinkPagamento", 1, connector};
  const Result connectorResult = run(viaConnector, length);
  print(viaConnector, connectorResult);

  trelvo::sandbox::gateway::ScriptedAnswer slow;
  slow.pathPrefix = "/api/public/v1/products";
  slow.times = 0;
  slow.delay = kSlowAnswer;
  sandbox.script(slow);
  const Row held{"direct (libcurl), 200 ms answers", kSessions, direct};
  const Result heldResult = run(held, length);
  print(held, heldResult);
  const Row heldConnector{"CriarLinkPagamento, 200 ms answers", kSessions, connector};
  const Result heldConnectorResult = run(heldConnector, length);
  print(heldConnector, heldConnectorResult);
  const double ideal = kSessions / std::chrono::duration<double>(kSlowAnswer).count();
  const double commits = trelvo::bench::durableCommitRate(erp.dir(), 2);
  // One call and one durable commit, one after the other.
  const double ceiling = (1 / fastResult.perSecond) / (1 / fastResult.perSecond + 1 / commits);
  std::printf("\ndurable SQLite commits/s, same disk: %.1f\n", commits);
  std::printf("ceiling of the ratio with one durable commit per link creation: %.2f\n", ceiling);
  std::printf("CriarLinkPagamento / direct: %.2f (goal >= 0.80)\n",
              connectorResult.perSecond / fastResult.perSecond);
  std::printf("200 ms answers, direct: %.1f/s of the ideal %.1f/s (%.2f)\n", heldResult.perSecond,
              ideal, heldResult.perSecond / ideal);
  std::printf(
      "200 ms answers, CriarLinkPagamento from %d sessions: %.1f/s of the ideal %.1f/s"
      " (%.2f, goal >= 0.80)\n",
      kSessions, heldConnectorResult.perSecond, ideal, heldConnectorResult.perSecond / ideal);
  sandbox.stop();
  curl_global_cleanup();
  return fastResult.failures + heldResult.failures == 0 ? 0 : 1;
}
