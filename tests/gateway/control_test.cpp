// The control interface: scripted answers, delays, dropped connections,
// status spellings and the record of received requests.
#include <future>
#include <thread>

#include "common/clock.h"
#include "gateway_fixture.h"

namespace trelvo::testing {
namespace {

using Json = nlohmann::ordered_json;
using sandbox::gateway::PaymentOutcome;
using sandbox::gateway::PaymentStatus;
using sandbox::gateway::ScriptedAnswer;

constexpr const char* kLinks = "api/public/v1/products/";
const std::string kMinimalLink = Json{{"type", "Asset"}, {"name", "x"}, {"price", 1}}.dump();

// Takes any callable that fills in a ScriptedAnswer. Fields it leaves alone keep their defaults,
// which the tests rely on, for instance for the number of times a script is served.
template <class Set>
ScriptedAnswer scripted(Set set) {
  ScriptedAnswer s;
  set(s);
  return s;
}

TEST_F(GatewayTest, ScriptedAnswersServeTheirRequestsThenStop) {
  sandbox_->script(scripted([](ScriptedAnswer& s) {
    s.pathPrefix = "/api/public/v1/products";
    s.status = 503;
    s.body = R"j({"error":"busy"})j";
  }));
  // This script filters by method only and the previous one by path only. Both are registered
  // together, yet the POSTs below do not use up the two PUT answers.
  sandbox_->script(scripted([](ScriptedAnswer& s) {
    s.method = "PUT";
    s.times = 2;
    s.status = 404;
  }));
  // The first POST takes the one scripted 503; the second finds that script spent and reaches the
  // normal handler, which creates the link.
  auto r = call("POST", kLinks, kMinimalLink);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"j({"error":"busy"})j");
  EXPECT_EQ(call("POST", kLinks, kMinimalLink).status, 201) << "a script serves once by default";
  for (int i = 0; i < 2; ++i) {
    r = call("PUT", "api/public/v2/orders/x/capture");
    EXPECT_EQ(r.status, 404);
    // A script without a body answers with neither content nor a content type.
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(r.contentType.empty());
  }
  EXPECT_EQ(call("PUT", "api/public/v2/orders/x/capture").status, 404);
  EXPECT_TRUE(call("PUT", "api/public/v2/orders/x/capture").body.empty()) << "unknown order";

  sandbox_->script(scripted([](ScriptedAnswer& s) {
    // Zero means no limit, so the script keeps dropping connections until it is cleared. The
    // bearer token was cached by the calls above, so each call below sends just its own request.
    s.times = 0;
    s.drop = true;
  }));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call("GET", "api/public/v2/orders/x").code, CURLE_GOT_NOTHING);
  EXPECT_EQ(perform({"GET", url("_control/requests"), "", {}, ""}).status, 200)
      << "the control paths are never scripted";
  sandbox_->clearScripts();
  // The code reports only whether the transfer worked, so an HTTP error status for the unknown
  // order would still count as CURLE_OK.
  EXPECT_EQ(call("GET", "api/public/v2/orders/x").code, CURLE_OK);
}

TEST_F(GatewayTest, DelayedAnswerHoldsOnlyItsOwnRequest) {
  // Delays are measured on this clock, which moves only when the test advances it, so ten minutes
  // cost no real time.
  common::ManualClock clock;
  common::ScopedClock scoped(clock);
  // Creating the link also caches the token. That has to happen before the second thread starts,
  // because both threads then only read it.
  const std::string id = createLink()["id"].get<std::string>();
  sandbox_->script(scripted([&id](ScriptedAnswer& s) {
    s.method = "GET";
    s.pathPrefix = "/api/public/v1/products/" + id + "/payments";
    s.delay = std::chrono::minutes(10);
  }));
  // The call blocks until its answer arrives, so it needs its own thread. The client's 30-second
  // limit still runs in real time.
  auto held = std::async(std::launch::async,
                         [&] { return call("GET", std::string(kLinks) + id + "/payments"); });
  while (clock.waiters() == 0) std::this_thread::yield();  // the held request is in
  // This path lacks the /payments ending, so the script does not match and the answer must come
  // while the other request is held.
  EXPECT_EQ(call("GET", kLinks + id).status, 200);
  // A zero wait only asks whether the request has finished; timeout means it is still held.
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock.advance(std::chrono::minutes(10));
  const CurlReply r = held.get();
  EXPECT_EQ(r.status, 200) << "after the delay the request is answered normally";
  EXPECT_EQ(r.json().at("productId"), id);

  // The status set here makes this a complete scripted answer, whereas the earlier script only
  // postponed the normal one.
  sandbox_->script(scripted([](ScriptedAnswer& s) {
    s.delay = std::chrono::minutes(10);
    s.status = 200;
  }));
  auto dropped = std::async(std::launch::async, [&] { return call("GET", kLinks + id); });
  while (clock.waiters() == 0) std::this_thread::yield();
  // The clock is not advanced again, so stopping must itself release the held request; waiting for
  // the delay to pass would hang the test.
  sandbox_->stop();
  EXPECT_NE(dropped.get().code, CURLE_OK) << "stopping ends held requests";
}

struct SpellingCase {
  const char* name;
  PaymentStatus status;
  const char* spelling;
};

class SpellingTest : public GatewayTest, public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(SpellingTest, QueriesAnswerTheChosenName) {
  const SpellingCase& c = GetParam();
  const std::string id = createLink()["id"].get<std::string>();
  // Paying creates the order, whose number the status change and the second query need.
  const std::string number = *sandbox_->pay(id, PaymentOutcome::Approved);
  ASSERT_TRUE(sandbox_->setPaymentStatus(number, c.status));
  // The key is the numeric status written as text. For a chargeback, which is status 8 in the
  // control calls, the body is {"8":"chargeback"}.
  const Json names{{std::to_string(static_cast<int>(c.status)), c.spelling}};
  ASSERT_EQ(perform({"PUT", url("_control/status-names"), names.dump(), {}, ""}).status, 200);
  EXPECT_EQ(sandbox_->statusName(c.status), c.spelling);
  // The new name must show both in the link's list of payments and in the order's own answer.
  EXPECT_EQ(call("GET", kLinks + id + "/payments").json()["orders"][0]["payment"]["status"],
            c.spelling);
  EXPECT_EQ(call("GET", "api/public/v2/orders/" + number).json()["payment"]["status"], c.spelling);
}

// Two rows rename the same status. They do not disturb each other because each test starts a new
// sandbox.
const SpellingCase kSpellings[] = {
    {"PaidAsPayed", PaymentStatus::Paid, "Payed"},
    {"VoidedAsCanceled", PaymentStatus::Voided, "Canceled"},
    {"NotFinalizedAsNotFinished", PaymentStatus::NotFinalized, "Not Finished"},
    {"NotFinalizedAccentedLowerCase", PaymentStatus::NotFinalized, "não finalizado"},
    {"ChargebackInPortuguese", PaymentStatus::Chargeback, "chargeback"},
};

INSTANTIATE_TEST_SUITE_P(Gateway, SpellingTest, ::testing::ValuesIn(kSpellings),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(GatewayTest, ReceivedRequestsAreRecordedWithoutControlCalls) {
  // Fetching the token first and then clearing keeps the token request out of the record;
  // otherwise two requests would be counted below.
  token();
  sandbox_->clearRequests();
  const std::string body = Json{{"type", "Asset"}, {"name", "Pedido (9)"}, {"price", "900"}}.dump();
  ASSERT_EQ(call("POST", kLinks, body).status, 201);
  // This control call comes before the record is read, and the count must still be 1.
  perform({"GET", url("_control/requests"), "", {}, ""});
  const auto received = sandbox_->requests();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, "/api/public/v1/products/");
  // The header was sent as "Authorization" and is looked up in lower case. The token comes from
  // the cache here, so no further request is made.
  EXPECT_EQ(received[0].header("authorization"), "Bearer " + token());
  EXPECT_EQ(received[0].body, body);
  const Json overHttp = perform({"GET", url("_control/requests"), "", {}, ""}).json();
  EXPECT_EQ(overHttp.at(0).at("body"), body);
}

TEST_F(GatewayTest, ControlPathsPayExpireAndScript) {
  const std::string id = createLink()["id"].get<std::string>();
  // Control calls go through perform directly, without a bearer token.
  auto r = perform(
      {"POST", url("_control/links/" + id + "/pay"), R"j({"outcome":"authorized"})j", {}, ""});
  ASSERT_EQ(r.status, 200);
  const std::string number = r.json().at("orderNumber").get<std::string>();
  EXPECT_EQ(sandbox_->orderNumbers(id), std::vector<std::string>{number});
  r = perform({"PUT", url("_control/orders/" + number + "/status"), R"j({"status":8})j", {}, ""});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(call("GET", "api/public/v2/orders/" + number).json()["payment"]["status"],
            "Chargeback");

  // The path works as a prefix, so it also covers the order number appended to it. The body is
  // given as JSON and must come back as the same compact text.
  r = perform({"POST",
               url("_control/scripts"),
               R"j({"path":"/api/public/v2/orders","status":422,"body":{"code":1}})j",
               {},
               ""});
  ASSERT_EQ(r.status, 200);
  r = call("GET", "api/public/v2/orders/" + number);
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"j({"code":1})j");

  EXPECT_EQ(perform({"POST", url("_control/links/" + id + "/expire"), "", {}, ""}).status, 200);
  // Once the link has expired, its payments answer 404 even though an order was paid through it.
  EXPECT_EQ(call("GET", kLinks + id + "/payments").status, 404);
  EXPECT_EQ(perform({"POST", url("_control/links/nope/expire"), "", {}, ""}).status, 404);
}

}  // namespace
}  // namespace trelvo::testing
