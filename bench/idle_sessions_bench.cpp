// Memory per idle session: calls without a session identifier (GET
// Pedido/1) through the server's whole path, each leaving a session and its
// service instance behind, as callers that never name their session again
// do. The resident memory is read after a warm-up (the pool's connections,
// SQLite's caches, the allocator's first pages) and after the measured
// calls, which come from peer addresses 127.0.0.2 and up so that none
// reaches its share and no session is ended to make room. Prints the memory
// per idle session and the sizes of the objects a session holds.
//
//   bench_idle_sessions [sessions] (default 50000, at most 80000)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_erp.h"
#include "common/log_sink.h"
#include "http/test_client.h"
#include "integration/ttintegracao.h"
#include "process_memory.h"
#include "rest/session.h"
#include "server/application.h"
#include "server/server_control.h"

namespace {

constexpr int kPeers = 10;
constexpr long kWarmUp = 2'000;
constexpr char kPedido[] = "/datasnap/rest/TTIntegracao/Pedido/1";

// `calls` session-less calls from one peer address on one keep-alive
// connection; returns the answers that were not 200.
long call(unsigned short port, const std::string& peer, long calls) {
  long notOk = 0;
  std::unique_ptr<trelvo::testing::HttpClient> http;
  for (long i = 0; i < calls; ++i) {
    if (!http) {
      http = std::make_unique<trelvo::testing::HttpClient>(port, "127.0.0.1",
                                                           std::chrono::seconds(20), peer);
    }
    const auto reply = http->request("GET", kPedido);
    if (reply.status != 200) ++notOk;
    if (!reply.keepAlive) http.reset();
  }
  return notOk;
}

}  // namespace

int main(int argc, char** argv) {
  const long sessions = std::clamp(argc > 1 ? std::atol(argv[1]) : 50'000L, 1000L, 80'000L);

  // The table's default cap (100,000) holds the warm-up and the measured
  // sessions; each peer's share (a tenth) holds its part.
  trelvo::bench::BenchErp erp("idle");
  trelvo::common::LogSink controlLog;
  trelvo::server::Application app;
  trelvo::server::ServerControl control(app.handler(), controlLog, app.listenerLimits());
  control.StartServer("0");
  const unsigned short port = control.port();

  long notOk = call(port, "127.0.0.1", kWarmUp);
  const std::size_t sessionsBefore = app.sessions().count();
  const long before = trelvo::bench::residentKb();

  std::vector<std::thread> threads;
  std::vector<long> failures(kPeers);
  for (int p = 0; p < kPeers; ++p) {
    threads.emplace_back([&, p] {
      failures[static_cast<std::size_t>(p)] =
          call(port, "127.0.0." + std::to_string(2 + p), sessions / kPeers);
    });
  }
  for (auto& t : threads) t.join();
  const long after = trelvo::bench::residentKb();
  const std::size_t added = app.sessions().count() - sessionsBefore;
  for (long f : failures) notOk += f;
  const auto ended = app.sessions().evicted();
  control.Stop();

  std::printf("idle sessions: %zu added after %ld warm-up calls, %llu ended to make room\n", added,
              kWarmUp, static_cast<unsigned long long>(ended));
  std::printf("RSS %ld KiB before, %ld KiB after: %.3f KiB per idle session\n", before, after,
              added > 0 ? static_cast<double>(after - before) / static_cast<double>(added) : 0.0);
  std::printf("sizes: session %zu B, service instance (TTIntegracao) %zu B\n",
              sizeof(trelvo::rest::Session), sizeof(trelvo::integration::TTIntegracao));
  std::printf("answers that were not 200: %ld\n", notOk);
  return notOk == 0 && ended == 0 ? 0 : 1;
}
