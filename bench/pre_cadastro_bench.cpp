// Pre-registrations per second over HTTP with 4 concurrent sessions against
// calling postPreCadastro directly in one process (ratio goal >= 0.8; the
// median of three rounds, each measuring both sides back to back; each
// round also measures direct calls from 4 sessions, which shows how much of
// the gap is the writers sharing one database file rather than HTTP), and
// the latency of a call with the log on and full (at its default cap, and
// with the cap raised to 200,000 lines) against the same call with an empty
// log (goal <= 1.5x). Runs on a fresh embedded ERP in a temp folder; log
// documents go there too.
//
//   bench_pre_cadastro [seconds per side] [log lines]   (default 5, 200000)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_erp.h"
#include "common/log_document.h"
#include "common/log_sink.h"
#include "direct_rate.h"
#include "http/test_client.h"
#include "integration/pre_cadastro.h"
#include "integration/ttintegracao.h"
#include "paired_rounds.h"
#include "server/application.h"
#include "server/server_control.h"

namespace {

using trelvo::rest::Json;
using Clock = std::chrono::steady_clock;

constexpr int kSessions = 4;
constexpr char kPath[] = "/datasnap/rest/TTIntegracao/PreCadastro";

Json body(int n) {
  return trelvo::bench::preCadastroBody(n);
}

bool succeeded(const Json& answer) {
  return answer.value("status", "") == "1";
}

double directRate(double seconds, int threads = 1) {
  return trelvo::bench::directCallsPerSecond(
      seconds, threads, [](trelvo::integration::TTIntegracao& module, long n) {
        if (!succeeded(trelvo::integration::postPreCadastro(module, body(static_cast<int>(n))))) {
          std::fprintf(stderr, "direct call failed\n");
          std::exit(1);
        }
      });
}

double httpRate(unsigned short port, double seconds) {
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s) {
    threads.emplace_back([&, s] {
      trelvo::testing::HttpClient client(port);
      std::string pragma;  // the session, after the first answer
      for (int n = s; Clock::now() < end; n += kSessions) {
        std::vector<std::pair<std::string, std::string>> headers{
            {"Content-Type", "application/json"}};
        if (!pragma.empty()) headers.emplace_back("Pragma", pragma);
        const auto reply = client.request("POST", kPath, body(n).dump(), headers);
        if (reply.status != 200 || reply.body.find(R"("status":"1")") == std::string::npos) {
          failed = true;
          std::fprintf(stderr, "http call failed: %d %s\n", reply.status, reply.body.c_str());
          return;
        }
        if (pragma.empty()) {
          const std::string p = reply.header("pragma");
          pragma = p.substr(0, p.find(','));
        }
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  if (failed) std::exit(1);
  return done / std::chrono::duration<double>(Clock::now() - start).count();
}

struct Latency {
  double median;
  double p90;
};

Latency latency(int calls) {
  trelvo::integration::TTIntegracao module;
  std::vector<double> ms;
  for (int i = 0; i < calls; ++i) {
    const auto t0 = Clock::now();
    const Json answer = trelvo::integration::postPreCadastro(module, body(i));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!succeeded(answer)) {
      std::fprintf(stderr, "latency call failed\n");
      std::exit(1);
    }
    // Calls a little apart, so the writer has documents to write meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const long logLines = argc > 2 ? std::atol(argv[2]) : 200000;

  trelvo::bench::BenchErp erp("precadastro");

  // Throughput, log off.
  trelvo::bench::PairedRounds rounds;
  trelvo::bench::PairedRounds sameSessions;  // HTTP x4 against direct x4
  {
    trelvo::common::LogSink controlLog;
    trelvo::server::Application app;
    trelvo::server::ServerControl control(app.handler(), controlLog);
    control.StartServer("0");
    for (int round = 0; round < 3; ++round) {
      const double direct = directRate(seconds / 2);
      const double shared = directRate(seconds / 2, kSessions);
      const double http = httpRate(control.port(), seconds / 2);
      rounds.add(direct, http);
      sameSessions.add(shared, http);
    }
    control.Stop();
  }
  rounds.print("pre-registrations per second");
  sameSessions.print("the same rounds' HTTP x4 against", "direct x4",
                     "(context: the cost of HTTP alone)");
  std::printf("\n");

  // Latency with the log on: empty log, then the log full at its default
  // cap, then with the cap raised to logLines and that many lines in it.
  auto& sink = trelvo::common::logSink();
  sink.setEnabled(true);
  constexpr int kCalls = 60;
  const Latency empty = latency(kCalls);
  trelvo::common::logDocuments().flush();
  const std::string filler(40, 'x');
  auto fill = [&](long lines) {
    for (long i = 0; i < lines; ++i) sink.Monitoragem("Insert Pre-Cadastro... " + filler);
  };
  std::printf("%-44s %10s %10s\n", "latency of one call, log on", "median ms", "p90 ms");
  std::printf("%-44s %10.2f %10.2f\n", "empty log", empty.median, empty.p90);
  for (const long cap : {static_cast<long>(sink.maxLines()), logLines}) {
    sink.setMaxLines(static_cast<std::size_t>(cap));
    fill(cap);
    // The writer reads the new lines with the first document after this.
    const Latency full = latency(kCalls);
    trelvo::common::logDocuments().flush();
    std::printf(
        "%-44s %10.2f %10.2f\n",
        (std::to_string(sink.lineCount()) + " lines in the log (cap " + std::to_string(cap) + ")")
            .c_str(),
        full.median, full.p90);
    std::printf("%-44s %10.2f %10.2f   (goal <= 1.50)\n", "  ratio to the empty log",
                full.median / empty.median, full.p90 / empty.p90);
  }

  return 0;
}
