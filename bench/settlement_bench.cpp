// Settlement: how fast the server takes gateway notifications, each queued
// durably before its 200, against the disk's own durable commit rate; and
// the time from a payment at the stand-in to the order recorded in the ERP,
// with the stand-in answering every API call after 200 ms, at a steady rate
// of payments. A timed loop printing a table.
//
//   bench_settlement [NOTIFICATIONS [PAYMENTS [RATE [WORKERS]]]]
//   defaults: 5000 notifications from 8 connections, 300 payments at 50/s,
//   32 workers
//
// Workers: a job holds its worker for its gateway calls, so the rate a
// server settles is about Workers / (time of a job's gateway calls); at
// 50 payments/s and two calls of 200 ms each, 4 workers keep up with 10/s
// only, hence [Settlement] Workers here (and PoolSize for their
// connections).

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_erp.h"
#include "common/log_sink.h"
#include "durable_commits.h"
#include "gateway/gateway_sandbox.h"
#include "http/test_client.h"
#include "payment/cielo_checkout.h"
#include "server/application.h"
#include "server/server_control.h"
#include "settlement/service.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sql: %s\n", error ? error : "?");
    std::exit(1);
  }
}

// Card orders `first` .. `first + n - 1`, with a link id of their own
// when `linkPrefix` is set.
void addCardOrders(sqlite3* db, int first, int n, const std::string& linkPrefix) {
  exec(db, "BEGIN");
  for (int i = first; i < first + n; ++i) {
    const std::string s = std::to_string(i);
    exec(db,
         "INSERT INTO VELMORA_VEN_PEDIDO (SEQUENCIAL_PEDIDO, CODIGO_EMPRESA, NUMERO_PEDIDO,"
         " SITUACAO, CODIGO_CLIENTE, DATA_EMISSAO, DATA_ENTREGA, VALOR, ID_ESPECIE_COBRANCA,"
         " SEQUENCIAL_CONDICAO_PAGAMENTO, ID_LINK, CARTAO_SITUACAO) VALUES (" +
             s + ", 1, " + s +
             ", 'A', 1001, '2026-06-03 00:00:00', '2026-06-10 00:00:00', 100, 2, 1, " +
             (linkPrefix.empty() ? std::string("NULL") : "'" + linkPrefix + s + "'") +
             ", 'P');"
             "INSERT INTO VELMORA_VEN_ITEM_PEDIDO (SEQUENCIAL_ITEM_PEDIDO, SEQUENCIAL_PEDIDO,"
             " SEQUENCIAL_PRODUTO, QUANTIDADE, TIPO_UNIDADE_MEDIDA, VALOR_UNITARIO, EXPEDIDO)"
             " VALUES (" +
             std::to_string(i * 10) + ", " + s + ", 3, 10, NULL, 10, 0)");
  }
  exec(db, "COMMIT");
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int notifications = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int payments = argc > 2 ? std::atoi(argv[2]) : 300;
  const double rate = argc > 3 ? std::atof(argv[3]) : 50.0;
  const int workers = argc > 4 ? std::atoi(argv[4]) : 32;
  constexpr int kConnections = 8;

  trelvo::bench::BenchErp erp("settlement");
  const fs::path dir = fs::current_path();
  const double commits = trelvo::bench::durableCommitRate(dir, 2);

  trelvo::sandbox::gateway::GatewaySandbox gateway;
  gateway.start();
  sqlite3* db = nullptr;
  sqlite3_open((dir / "erp.db").c_str(), &db);
  sqlite3_busy_timeout(db, 10'000);
  exec(db, "UPDATE VELMORA_MAT_INTEGRACAO_API SET URL = '" + gateway.baseUrl() + "'");
  addCardOrders(db, 100'000, notifications, "bench-link-");
  addCardOrders(db, 200'000, payments, "");
  const std::string serverSection = [&] {
    std::ifstream in(dir / "config.ini");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The first part runs with the default workers: its notifications name
  // links the stand-in does not know, so their jobs end at once and four
  // workers already keep the queue busy.
  auto configure = [&](int settlementWorkers) {
    std::ofstream(dir / "config.ini", std::ios::trunc)
        << serverSection << "PoolSize=" << settlementWorkers * 2 + 16
        << "\n[Settlement]\nWorkers=" << settlementWorkers << "\nCapture=off\nSweepSeconds=0\n";
  };
  configure(4);
  trelvo::common::LogSink controlLog;
  auto app = std::make_unique<trelvo::server::Application>();
  auto control = std::make_unique<trelvo::server::ServerControl>(app->handler(), controlLog);
  control->StartServer("0");
  unsigned short port = control->port();

  // 1. Notifications, each naming an order of its own: each is a new job,
  // committed durably before its answer.
  std::atomic<int> next{0};
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  const auto start = Clock::now();
  std::vector<std::thread> senders;
  for (int c = 0; c < kConnections; ++c) {
    senders.emplace_back([&] {
      trelvo::testing::HttpClient http(port);
      for (int i = next++; i < notifications; i = next++) {
        const std::string body =
            "product_id=bench-link-" + std::to_string(100'000 + i) + "&payment_status=7";
        const auto r = http.request("POST", "/checkout/notificacao", body,
                                    {{"Content-Type", "application/x-www-form-urlencoded"}});
        (r.status == 200 ? accepted : refused)++;
      }
    });
  }
  for (auto& t : senders) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double perSecond = accepted / seconds;
  std::printf(
      "notifications accepted (queued durably), %d connections, 4 workers: %d in %.2f s,"
      " %d refused\n",
      kConnections, accepted.load(), seconds, refused.load());
  std::printf(
      "notifications/s: %.0f; durable SQLite commits/s, same disk: %.0f; ratio %.2f "
      "(goal >= 0.5)\n",
      perSecond, commits, perSecond / commits);
  app->settlement().waitIdle(std::chrono::minutes(5));
  control->Stop();
  control.reset();
  app.reset();
  configure(workers);
  app = std::make_unique<trelvo::server::Application>();
  control = std::make_unique<trelvo::server::ServerControl>(app->handler(), controlLog);
  control->StartServer("0");
  port = control->port();

  // 2. Payments at a steady rate, the stand-in answering after 200 ms.
  std::vector<std::string> links;
  {
    trelvo::payment::CheckoutOptions options;
    options.login =
        trelvo::payment::ConnectorLogin{(dir / "erp.db").string(), "VELMORA", "velmora"};
    for (int i = 0; i < payments; ++i) {
      trelvo::payment::TCieloCheckout checkout(options);
      std::string answer;
      const std::string r = checkout.CriarLinkPagamento(std::to_string(200'000 + i), answer);
      if (r != "OK") {
        std::fprintf(stderr, "link %d: %s\n", i, r.c_str());
        return 1;
      }
    }
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT ID_LINK FROM VELMORA_VEN_PEDIDO WHERE SEQUENCIAL_PEDIDO >= 200000"
                       " ORDER BY SEQUENCIAL_PEDIDO",
                       -1, &q, nullptr);
    while (sqlite3_step(q) == SQLITE_ROW) {
      links.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    }
    sqlite3_finalize(q);
  }
  gateway.setNotifyUrl("http://127.0.0.1:" + std::to_string(port) + "/checkout/notificacao");
  trelvo::sandbox::gateway::ScriptedAnswer slow;
  slow.times = 0;
  slow.delay = std::chrono::milliseconds(200);
  gateway.script(slow);

  std::vector<Clock::time_point> paidAt(links.size());
  std::vector<Clock::time_point> seenAt(links.size());
  std::atomic<bool> paying{true};
  std::thread watcher([&] {
    sqlite3* r = nullptr;
    sqlite3_open_v2((dir / "erp.db").c_str(), &r, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(r, 1000);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(r,
                       "SELECT SEQUENCIAL_PEDIDO FROM VELMORA_VEN_PEDIDO WHERE SEQUENCIAL_PEDIDO"
                       " >= 200000 AND CARTAO_SITUACAO = 'A'",
                       -1, &q, nullptr);
    std::size_t seen = 0;
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (seen < links.size() && Clock::now() < deadline) {
      const auto now = Clock::now();
      while (sqlite3_step(q) == SQLITE_ROW) {
        const auto i = static_cast<std::size_t>(sqlite3_column_int64(q, 0) - 200'000);
        if (seenAt[i] == Clock::time_point{}) {
          seenAt[i] = now;
          ++seen;
        }
      }
      sqlite3_reset(q);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sqlite3_finalize(q);
    sqlite3_close(r);
  });
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  auto when = Clock::now();
  for (std::size_t i = 0; i < links.size(); ++i) {
    std::this_thread::sleep_until(when);
    paidAt[i] = Clock::now();
    gateway.pay(links[i], trelvo::sandbox::gateway::PaymentOutcome::AuthorizedOnly);
    when += interval;
  }
  paying = false;
  watcher.join();
  std::vector<double> ms;
  std::size_t missing = 0;
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (seenAt[i] == Clock::time_point{}) {
      ++missing;
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(seenAt[i] - paidAt[i]).count());
  }
  std::printf(
      "\npayment at the stand-in -> order recorded (CARTAO_SITUACAO 'A'),"
      " stand-in answering after 200 ms:\n");
  std::printf(
      "%zu payments at %.0f/s, %d workers: p50 %.0f ms, p99 %.0f ms, max %.0f ms, %zu not"
      " recorded (goal p99 < 1000 ms)\n",
      links.size(), rate, workers, percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0),
      missing);
  control->Stop();
  sqlite3_close(db);
  gateway.stop();
  return 0;
}
