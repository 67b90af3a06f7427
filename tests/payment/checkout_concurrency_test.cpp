// Card-link creations of several sessions at once: each order gets its own
// link and its own caller's description, and every call reaches the gateway
// while the others are still held there, so none waited for another's
// database connection or gateway call.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json_body.h"
#include "payment/checkout_fixture.h"

namespace trelvo::payment::checkout_test {
namespace {

class CheckoutConcurrency : public CheckoutFixture {};

TEST_F(CheckoutConcurrency, CardLinkCreationsOverlapAndEachOrderGetsItsOwnLink) {
  constexpr int kOrders = 6;
  common::ManualClock clock;
  common::ScopedClock useClock(clock);
  for (int i = 0; i < kOrders; ++i) addCardOrder(800 + i, 800 + i);
  // Every creation is held at the gateway until the test moves the clock,
  // by less than the token's life so the held calls still carry a good one.
  const auto hold = std::chrono::minutes(5);
  gateway_.script(scripted("POST", kLinksPath, std::nullopt, {}, 0, hold));

  const std::size_t waitersBefore = clock.waiters();
  std::atomic<int> finished{0};
  std::vector<std::string> results(kOrders), answers(kOrders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kOrders; ++i) {
    threads.emplace_back([&, i] {
      TCieloCheckout checkout(options());
      // Half the callers are the CRM: their bodies carry the short description.
      checkout.vIdentificador = i % 2 == 0 ? kIdentificadorTrelvoCRM : "Operador";
      results[i] = checkout.CriarLinkPagamento(std::to_string(800 + i), answers[i]);
      ++finished;
    });
  }

  // Waits on the stand-in's record of arrivals, with a bound for a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (gatewayRequests(kLinksPath) < kOrders && finished.load() == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(gatewayRequests(kLinksPath), static_cast<std::size_t>(kOrders));
  EXPECT_EQ(finished.load(), 0) << "a creation finished before all reached the gateway";
  // A request is recorded when it arrives, a moment before the stand-in
  // holds it on the clock; moving the clock in between would hold it for
  // good (until the caller's own time-out).
  while (clock.waiters() < waitersBefore + kOrders && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }

  clock.advance(hold);
  while (finished.load() < kOrders && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  for (auto& t : threads) t.join();

  std::set<std::string> links;
  for (int i = 0; i < kOrders; ++i) {
    const std::string seq = std::to_string(800 + i);
    ASSERT_EQ(results[i], "OK") << answers[i];
    const Json answer = Json::parse(answers[i]);
    EXPECT_EQ(order(seq, "ID_LINK"), answer["id"].get<std::string>());
    EXPECT_EQ(answer["name"], "Pedido (" + seq + ")");
    links.insert(order(seq, "ID_LINK"));
    EXPECT_EQ(count("VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO", "SEQUENCIAL_PEDIDO = " + seq), 1);
  }
  EXPECT_EQ(links.size(), static_cast<std::size_t>(kOrders));

  // Each request carried the description of its own caller.
  for (const auto& r : gateway_.requests()) {
    if (r.path.rfind(kLinksPath, 0) != 0) continue;
    Json body;
    ASSERT_TRUE(common::parseJsonKeepingLiterals(r.body, body));
    const std::string name = body["name"];
    const int i = std::stoi(name.substr(name.find('(') + 1)) - 800;
    const std::string description = body["description"];
    EXPECT_EQ(description.find("(KG)") == std::string::npos, i % 2 == 0) << name;
  }
}

}  // namespace
}  // namespace trelvo::payment::checkout_test
