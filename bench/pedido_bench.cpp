// The order intake, on a fresh embedded ERP in a temp folder:
//  1. orders of 10 items over HTTP from 4 sessions against the same orders
//     by direct calls of postPedido (goal >= 0.8; the median of three
//     rounds, each measuring both sides back to back);
//  2. orders per second against the physical limit of the design measured
//     on the same disk: durable SQLite commits per second divided by the two
//     commits an order must make (goal >= 0.5); the rate is the best of the
//     rounds above and of direct calls from 4 sessions;
//  3. time per item for orders of 10, 100 and 500 items (goal: the 500-item
//     order at most 1.5 times the 10-item order's time per item);
//  4. card orders from 8 sessions with the gateway stand-in (started here on
//     loopback) answering link creations after 200 ms (goal >= 0.8 of
//     8 / 0.2 s);
//  5. orders of 10 items over HTTP from 4 sessions while an operator
//     console is open, its data read every 3 s as the page does, against
//     the same orders with no console (goal: no measurable cost, the
//     median ratio of five paired rounds within the rounds' own spread),
//     the same with the data read every 100 ms, and the time the call
//     journal takes per call.
//
//   bench_pedido [seconds per side]   (default 4)

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_pedidos.h"
#include "common/call_journal.h"
#include "common/log_sink.h"
#include "direct_rate.h"
#include "durable_commits.h"
#include "erp/erp_database.h"
#include "erp/routines.h"
#include "gateway/gateway_sandbox.h"
#include "http/test_client.h"
#include "integration/pedido.h"
#include "integration/ttintegracao.h"
#include "paired_rounds.h"
#include "server/application.h"
#include "server/server_control.h"
#include "support/pedido_exemplo.h"

namespace {

namespace fs = std::filesystem;
using trelvo::rest::Json;
using Clock = std::chrono::steady_clock;
using namespace trelvo::bench;

constexpr int kSessions = 4;

double directRate(double seconds, int threads = 1) {
  return trelvo::bench::directCallsPerSecond(
      seconds, threads, [](trelvo::integration::TTIntegracao& module, long) {
        exigir(trelvo::integration::postPedido(module, pedido(novoId("D-"), 10)), "direct call");
      });
}

// Reads what the console page reads, every `period`, until stopped: the
// page once, then its three data calls per refresh.
class ConsolePoller {
 public:
  ConsolePoller(unsigned short port, std::chrono::milliseconds period)
      : thread_([this, port, period] {
          if (trelvo::testing::httpGet(port, "/console").status != 200) fail("/console");
          auto next = Clock::now();
          while (!stop_) {
            for (const char* data : {"/console/agora", "/console/chamadas", "/console/cartoes"}) {
              if (trelvo::testing::httpGet(port, data).status != 200) fail(data);
            }
            ++reads_;
            next += period;
            while (!stop_ && Clock::now() < next) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
          }
        }) {}
  ~ConsolePoller() {
    stop_ = true;
    thread_.join();
  }
  long reads() const { return reads_; }

 private:
  static void fail(const char* what) {
    std::fprintf(stderr, "console read failed: %s\n", what);
    std::exit(1);
  }
  std::atomic<bool> stop_{false};
  std::atomic<long> reads_{0};
  std::thread thread_;
};

// Paired rounds of HTTP orders without and with a console read every
// `period`; prints each round and the median ratio with / without.
void consoleRounds(unsigned short port, std::chrono::milliseconds period, double seconds) {
  std::vector<double> ratios;
  long reads = 0;
  const std::string title =
      "orders/s, console data every " + std::to_string(period.count()) + " ms";
  std::printf("%-48s %10s %10s %8s\n", title.c_str(), "without", "with", "ratio");
  for (int round = 0; round < 5; ++round) {
    // Every other round the console goes first: the orders stored meanwhile
    // slow the later side of a pair, and so weigh on both sides alike.
    double without = 0;
    double with = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        without = httpRate(port, kSessions, 10, seconds, "N-");
        continue;
      }
      ConsolePoller poller(port, period);
      with = httpRate(port, kSessions, 10, seconds, "K-");
      reads += poller.reads();
    }
    ratios.push_back(with / without);
    std::printf("%-48s %10.1f %10.1f %8.3f\n", ("round " + std::to_string(round + 1)).c_str(),
                without, with, with / without);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("%-48s %10ld\n", "console refreshes during the rounds", reads);
  std::printf("%-48s %10.3f %10.3f %8.3f   (median, lowest, highest)\n\n", "ratio with / without",
              ratios[2], ratios.front(), ratios.back());
}

// What recording one call in the journal costs, from 4 threads at once.
double journalNanosPerCall() {
  constexpr int kCalls = 200'000;
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kSessions; ++t) {
    threads.emplace_back([] {
      for (int n = 0; n < kCalls; ++n) {
        trelvo::common::JournaledCall call(trelvo::common::IntakeOperation::Pedido, "BENCH-ID");
        call.finish(trelvo::common::CallOutcome::Success, "Sucesso!");
      }
    });
  }
  for (auto& t : threads) t.join();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (kCalls * kSessions);
}

struct PorItem {
  double ms10 = 0, ms100 = 0, ms500 = 0;
};

// Rounds of the three sizes in turn, so the orders stored meanwhile (which
// the credit figures read) weigh on every size alike; medians per size.
PorItem msPerItem(int rounds) {
  trelvo::integration::TTIntegracao module;
  std::vector<double> per[3];
  const int sizes[3] = {10, 100, 500};
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 3; ++k) {
      for (int n = 0; n < (k == 0 ? 5 : 1); ++n) {
        const Json p = pedido(novoId("I-"), sizes[k]);
        const auto t0 = Clock::now();
        exigir(trelvo::integration::postPedido(module, p), "item-size call");
        per[k].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() /
                         sizes[k]);
      }
    }
  }
  PorItem out;
  double* slots[3] = {&out.ms10, &out.ms100, &out.ms500};
  for (int k = 0; k < 3; ++k) {
    std::sort(per[k].begin(), per[k].end());
    *slots[k] = per[k][per[k].size() / 2];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  trelvo::sandbox::gateway::GatewaySandbox standIn;
  standIn.start();

  std::random_device rd;
  const fs::path dir =
      fs::temp_directory_path() /
      ("trelvo-bench-pedido-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(dir);
  ::setenv("TMPDIR", dir.c_str(), 1);
  fs::current_path(dir);
  trelvo::erp::installRoutines();
  trelvo::erp::InitOptions init;
  init.gatewayUrl = standIn.baseUrl();
  trelvo::erp::initDatabase((dir / "erp.db").string(), init);
  criarClientes(dir / "erp.db");
  {
    std::ofstream ini(dir / "config.ini");
    ini << "[Server]\nDatabase=" << (dir / "erp.db").string()
        << "\nUser_Name=" << trelvo::erp::kDefaultUser
        << "\nPassword=" << trelvo::erp::kDefaultPassword << "\n";
  }

  trelvo::common::LogSink controlLog;
  trelvo::server::Application app;
  trelvo::server::ServerControl control(app.handler(), controlLog);
  control.StartServer("0");

  // A customer's first order also inserts its billing-type row and its
  // representative link: one order each first, so the rounds measure the
  // steady state.
  {
    trelvo::integration::TTIntegracao module;
    for (int n = 0; n < kClientes; ++n) {
      exigir(trelvo::integration::postPedido(module, pedido(novoId("W-"), 1)), "warm-up call");
    }
  }

  trelvo::bench::PairedRounds rounds;
  for (int round = 0; round < 3; ++round) {
    const double direct = directRate(seconds / 2);
    rounds.add(direct, httpRate(control.port(), kSessions, 10, seconds / 2, "H-"));
  }
  // The intake's own capacity: the HTTP rounds share the two cores with
  // the clients that make and read the orders.
  double concurrent = 0;
  for (int round = 0; round < 3; ++round) {
    concurrent = std::max(concurrent, directRate(seconds / 2, kSessions));
  }
  const double commits = trelvo::bench::durableCommitRate(dir, seconds / 2);
  rounds.print("orders of 10 items, orders/s");
  std::printf("%-48s %12.1f\n", "direct calls from 4 sessions, best of 3", concurrent);
  std::printf("%-48s %12.1f\n", "durable SQLite commits/s, same disk", commits);
  std::printf("%-48s %12.1f\n", "limit: commits/s / 2 commits per order", commits / 2);
  std::printf("%-48s %12.2f   (goal >= 0.50)\n\n", "ratio best orders/s / limit",
              std::max(rounds.best(), concurrent) / (commits / 2));

  const PorItem porItem = msPerItem(4);
  const double ms10 = porItem.ms10;
  const double ms100 = porItem.ms100;
  const double ms500 = porItem.ms500;
  std::printf("%-48s %12s\n", "time per item, direct calls", "ms/item");
  std::printf("%-48s %12.3f\n", "10 items", ms10);
  std::printf("%-48s %12.3f\n", "100 items", ms100);
  std::printf("%-48s %12.3f\n", "500 items", ms500);
  std::printf("%-48s %12.2f   (goal <= 1.50)\n\n", "ratio 500 / 10", ms500 / ms10);

  {
    trelvo::sandbox::gateway::ScriptedAnswer slow;
    slow.method = "POST";
    slow.pathPrefix = "/api/public/v1/products";
    slow.times = 0;
    slow.delay = std::chrono::milliseconds(200);
    standIn.script(slow);
    Json cartao = pedido("", 3);
    cartao["codigo_especie_cobranca"] = "2";
    cartao["status_pedido"] = "E";
    const double card = httpRate(control.port(), 8, 3, seconds, "C-", cartao);
    std::printf("%-48s %12.1f\n", "card orders/s, 8 sessions, stand-in 200 ms", card);
    std::printf("%-48s %12.2f   (goal >= 0.80)\n", "ratio / (8 / 0.2 s)", card / 40.0);
  }
  standIn.clearScripts();

  consoleRounds(control.port(), std::chrono::milliseconds(3000), seconds);
  consoleRounds(control.port(), std::chrono::milliseconds(100), seconds);
  std::printf("%-48s %12.0f\n", "call journal, ns per recorded call (4 threads)",
              journalNanosPerCall());

  control.Stop();
  standIn.stop();

  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(dir, ec);
  return 0;
}
