// Payment-link creations per second against the in-process gateway
// stand-in. The rows here make the request directly with libcurl, the way
// the server's connector makes it (POST of the link body with a bearer
// token, a fresh handle and connection per call); a connector row added to
// the same table is compared with them:
//   - "direct" on one thread (the connector's goal: at least 0.8 of it);
//   - "direct, 200 ms, 8 threads" with the stand-in holding every answer
//     200 ms (the goal for 8 sessions: at least 0.8 of 8 / 0.2 s = 32/s).
//
//   bench_gateway [seconds per row]   (default 5)

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/diag_log.h"
#include "gateway/gateway_sandbox.h"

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

Result run(const Row& row, std::chrono::seconds length) {
  std::atomic<long> calls{0};
  std::atomic<long> failures{0};
  auto& clock = trelvo::common::clock();
  const auto start = clock.steadyNow();
  const auto end = start + length;
  std::vector<std::thread> threads;
  for (int t = 0; t < row.threads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; clock.steadyNow() < end; ++n) {
        if (!row.call(t, n)) failures.fetch_add(1);
        calls.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  const double seconds = std::chrono::duration<double>(clock.steadyNow() - start).count();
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

  const Row fast{"direct (libcurl)", 1, direct};
  const Result fastResult = run(fast, length);
  print(fast, fastResult);

  trelvo::sandbox::gateway::ScriptedAnswer slow;
  slow.pathPrefix = "/api/public/v1/products";
  slow.times = 0;
  slow.delay = kSlowAnswer;
  sandbox.script(slow);
  const Row held{"direct (libcurl), 200 ms answers", kSessions, direct};
  const Result heldResult = run(held, length);
  print(held, heldResult);
  const double ideal = kSessions / std::chrono::duration<double>(kSlowAnswer).count();
  std::printf("\n200 ms answers: %.1f/s of the ideal %.1f/s (%.2f)\n", heldResult.perSecond, ideal,
              heldResult.perSecond / ideal);
  sandbox.stop();
  curl_global_cleanup();
  return fastResult.failures + heldResult.failures == 0 ? 0 : 1;
}
