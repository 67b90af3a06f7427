// Mixed load on one server over real HTTP: many keep-alive connections, a
// quarter each calling inside their session (GET PreCadastro/{key}),
// calling without a session (GET Pedido/1, a new session per call, from
// peer addresses of their own, 127.0.0.2 and up), posting pre-registrations in
// their session, and fetching a static file. The session table's cap
// (MaxSessions) is small enough for the session-less stream to fill it
// within the run. Prints p50/p99/max latency, failures and refusals (503)
// per kind, every answer that was not 2xx, the resident memory, posts
// answered and open descriptors of the process at start, once the table is
// full, at every tenth of the run and at the end, the memory's growth per
// post once the table is full and over the run's second half, and the
// sessions ended to make room. The clients run in the server's process, so
// they keep their latencies in fixed bins: a list of every call's time grew
// with every call (and twice over while it doubled), and was most of the
// growth per post that this bench once showed.
//
//   bench_mixed_load [seconds] [connections] [max sessions] [odbc]
//   (default 120, 64, 20000; odbc: the server reaches the embedded ERP
//   through the SQLite ODBC driver)

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_erp.h"
#include "common/log_sink.h"
#include "http/test_client.h"
#include "process_memory.h"
#include "server/application.h"
#include "server/server_control.h"

namespace {

using trelvo::bench::openDescriptors;
using trelvo::bench::residentKb;
using Clock = std::chrono::steady_clock;

// Starts the server application inside this process and runs one client thread per connection,
// each repeating one kind of request until a shared end time. Kinds are dealt out in turn by
// connection number. Each thread writes to a Tally of its own, so no lock is needed, and main
// merges them after the join. The main thread takes the memory and descriptor samples, the middle
// one under load. kKinds is the number of kinds and has to stay last, as it sizes the name table
// and steps the loops.
enum Kind { kSessionCall, kSessionless, kPost, kStatic, kKinds };
// Indexed by Kind, so the order must follow the enum.
constexpr const char* kKindNames[kKinds] = {"session call (GET PreCadastro)",
                                            "session-less call (GET Pedido)",
                                            "pre-registration post", "static file"};

// Latencies as counts in bins 1 % wide from 1 microsecond: a fixed size
// however long the run, so the bench's own memory stays out of the figures
// it prints. A percentile is its bin's upper bound (at most 1 % high).
class Latencies {
 public:
  static constexpr double kFirstMs = 0.001;
  static constexpr double kGrowth = 1.01;
  static constexpr std::size_t kBins = 2048;  // up to some 12 minutes

  void add(double ms) {
    ++bins_[bin(ms)];
    ++count_;
    max_ = std::max(max_, ms);
  }
  void merge(const Latencies& other) {
    for (std::size_t i = 0; i < kBins; ++i) bins_[i] += other.bins_[i];
    count_ += other.count_;
    max_ = std::max(max_, other.max_);
  }
  std::uint64_t count() const { return count_; }
  double max() const { return max_; }
  double percentile(double p) const {
    if (count_ == 0) return 0;
    const auto rank = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(count_)));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBins; ++i) {
      seen += bins_[i];
      if (seen >= std::max<std::uint64_t>(rank, 1)) return std::min(max_, upperBound(i));
    }
    return max_;
  }

 private:
  static std::size_t bin(double ms) {
    if (!(ms > kFirstMs)) return 0;
    const double steps = std::ceil(std::log(ms / kFirstMs) / std::log(kGrowth));
    return std::min(kBins - 1, static_cast<std::size_t>(steps));
  }
  static double upperBound(std::size_t i) {
    return kFirstMs * std::pow(kGrowth, static_cast<double>(i));
  }

  std::array<std::uint64_t, kBins> bins_{};
  std::uint64_t count_ = 0;
  double max_ = 0;
};

struct Tally {
  Latencies ms;
  long failures = 0;
  long refused = 0;
};

struct Sample {
  std::string when;
  long rssKb;
  long descriptors;
  long posts;  // answered so far
};

std::atomic<long> gPosts{0};

// One connection's loop: its kind's request, again and again.
void client(unsigned short port, Kind kind, int id, Clock::time_point end, Tally& tally) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  std::unique_ptr<trelvo::testing::HttpClient> http;
  std::string pragma;
  int n = 0;
  while (Clock::now() < end) {
    try {
      if (!http) {
        http = std::make_unique<trelvo::testing::HttpClient>(
            port, "127.0.0.1", std::chrono::seconds(20),
            kind == kSessionless ? "127.0.0." + std::to_string(2 + id % 200) : "127.0.0.1");
      }
      Headers headers;
      if (!pragma.empty()) headers.emplace_back("Pragma", pragma);
      const auto t0 = Clock::now();
      trelvo::testing::HttpReply reply;
      switch (kind) {
        case kSessionCall:
          reply = http->request(
              "GET", "/datasnap/rest/TTIntegracao/PreCadastro/BENCH-" + std::to_string(id), {},
              headers);
          break;
        case kSessionless:
          reply = http->request("GET", "/datasnap/rest/TTIntegracao/Pedido/1");
          break;
        case kPost:
          headers.emplace_back("Content-Type", "application/json");
          reply =
              http->request("POST", "/datasnap/rest/TTIntegracao/PreCadastro",
                            trelvo::bench::preCadastroBody(id * 1'000'000 + n++).dump(), headers);
          break;
        case kStatic:
          reply = http->request("GET", "/js/dsrest.js");
          break;
        case kKinds:
          break;
      }
      tally.ms.add(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (kind == kPost) gPosts.fetch_add(1, std::memory_order_relaxed);
      const bool ok = reply.status == 200 &&
                      (kind != kPost || reply.body.find(R"("status":"1")") != std::string::npos);
      if (reply.status == 503) {
        ++tally.refused;
      } else if (!ok) {
        ++tally.failures;
        if (tally.failures <= 3) {
          std::fprintf(stderr, "%s: %d %.200s\n", kKindNames[kind], reply.status,
                       reply.body.c_str());
        }
      }
      if (kind != kSessionless && pragma.empty()) {
        const std::string p = reply.header("pragma");
        pragma = p.substr(0, p.find(','));
      }
      if (!reply.keepAlive) http.reset();
    } catch (const std::exception& e) {
      ++tally.failures;
      if (tally.failures <= 3) std::fprintf(stderr, "%s: %s\n", kKindNames[kind], e.what());
      http.reset();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 120.0;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 64;
  const long maxSessions = argc > 3 ? std::atol(argv[3]) : 20'000;
  const bool odbc = argc > 4 && std::string(argv[4]) == "odbc";

  trelvo::bench::BenchErp erp("mixed", odbc);
  {
    std::ofstream ini("config.ini", std::ios::app);
    ini << "MaxSessions=" << maxSessions << "\n";
  }
  trelvo::common::LogSink controlLog;
  trelvo::server::Application app;
  // The listener as the headless program starts it: limits from config.ini.
  trelvo::server::ServerControl control(app.handler(), controlLog, app.listenerLimits());
  control.StartServer("0");
  const unsigned short port = control.port();

  std::vector<Sample> samples;
  samples.push_back({"start", residentKb(), openDescriptors(), gPosts.load()});
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<Tally> tallies(static_cast<std::size_t>(connections));
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back(client, port, static_cast<Kind>(c % kKinds), c, end,
                         std::ref(tallies[static_cast<std::size_t>(c)]));
  }
  // Once the table is full, memory must stay where it is: sampled when it
  // fills and at every tenth of the run.
  bool full = false;
  int tenth = 1;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!full && app.sessions().count() >= static_cast<std::size_t>(maxSessions)) {
      full = true;
      samples.push_back({"full", residentKb(), openDescriptors(), gPosts.load()});
    }
    if (tenth < 10 && Clock::now() >= start + (end - start) * tenth / 10) {
      samples.push_back(
          {std::to_string(tenth * 10) + " %", residentKb(), openDescriptors(), gPosts.load()});
      ++tenth;
    }
  }
  for (auto& t : threads) t.join();
  samples.push_back({"end", residentKb(), openDescriptors(), gPosts.load()});
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const std::size_t liveSessions = app.sessions().count();
  const auto evicted = app.sessions().evicted();
  control.Stop();

  std::printf("%d connections, %.0f s, MaxSessions %ld, %s driver\n", connections, elapsed,
              maxSessions, odbc ? "SQLite ODBC" : "native SQLite");
  std::printf("%-34s %9s %9s %9s %9s %9s %9s\n", "kind", "calls", "p50 ms", "p99 ms", "max ms",
              "failures", "503");
  long notOk = 0;
  for (int k = 0; k < kKinds; ++k) {
    Latencies ms;
    long failures = 0;
    long refused = 0;
    for (int c = k; c < connections; c += kKinds) {
      const Tally& t = tallies[static_cast<std::size_t>(c)];
      ms.merge(t.ms);
      failures += t.failures;
      refused += t.refused;
    }
    notOk += failures + refused;
    std::printf("%-34s %9llu %9.2f %9.2f %9.2f %9ld %9ld\n", kKindNames[k],
                static_cast<unsigned long long>(ms.count()), ms.percentile(0.5),
                ms.percentile(0.99), ms.max(), failures, refused);
  }
  std::printf("\n%-8s %12s %12s %12s\n", "when", "RSS KiB", "posts", "open fds");
  for (const auto& s : samples) {
    std::printf("%-8s %12ld %12ld %12ld\n", s.when.c_str(), s.rssKb, s.posts, s.descriptors);
  }
  // Growth per post from the table's filling, and over the second half of
  // the run, when the bounded caches (SQLite's pages of each pooled
  // connection) have had time to fill as the database grows.
  const auto growth = [&samples](const char* label, std::size_t from) {
    const Sample& a = samples[from];
    const Sample& b = samples[samples.size() - 2];  // the last sample under load
    if (b.posts <= a.posts) return;
    std::printf("RSS %-26s %+8ld KiB over %8ld posts: %+.3f KiB per post\n", label,
                b.rssKb - a.rssKb, b.posts - a.posts,
                static_cast<double>(b.rssKb - a.rssKb) / static_cast<double>(b.posts - a.posts));
  };
  bool filled = false;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i].when == "full") {
      filled = true;
      growth("from the table full to 90 %", i);
    }
    if (samples[i].when == "50 %" && filled) growth("from 50 % to 90 %", i);
  }
  std::printf("live sessions at the end: %zu; ended to make room: %llu\n", liveSessions,
              static_cast<unsigned long long>(evicted));
  std::printf("answers that were not 2xx (failures and 503): %ld\n", notOk);
  return 0;
}
