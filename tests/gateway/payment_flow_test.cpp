// A link followed to payment through the stand-in's page, then queried,
// captured and voided; expiry of links.

#include "gateway_fixture.h"

namespace trelvo::testing {
namespace {

using Json = nlohmann::ordered_json;
using sandbox::gateway::PaymentOutcome;

// Carries one order from the link's page to a full void. Amounts are integers in hundredths: 10000
// is what the page prints as "R$ 100,00". ASSERT guards each answer whose body the next step
// parses, while EXPECT lets the later checks still run.
TEST_F(GatewayTest, PaymentPageFlowThroughCaptureAndVoid) {
  const Json link = createLink("10000", Json{{"maxNumberOfInstallments", 6}});
  const std::string id = link["id"].get<std::string>();
  const std::string shortUrl = link["shortUrl"].get<std::string>();

  auto r = perform({"GET", shortUrl, "", {}, ""});
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.contentType.find("text/html"), std::string::npos);
  EXPECT_NE(r.body.find("Pedido (47)"), std::string::npos);
  EXPECT_NE(r.body.find("R$ 100,00"), std::string::npos);

  // The page posts back to its own short URL. The 3 installments lie within the 6 the link allows
  // and must come back below as numberOfPayments.
  r = perform({"POST",
               shortUrl,
               "outcome=authorized&installments=3",
               {"Content-Type: application/x-www-form-urlencoded"},
               ""});
  ASSERT_EQ(r.status, 200);
  const std::string number = orderNumberOn(r.body);
  // The number goes into every order path below, so the test stops here if the page did not show
  // one; the page's body is printed on failure.
  ASSERT_EQ(number.size(), 32U) << r.body;

  r = call("GET", "api/public/v1/products/" + id + "/payments");
  ASSERT_EQ(r.status, 200);
  const Json payments = r.json();
  EXPECT_EQ(payments.at("productId"), id);
  const Json& order = payments.at("orders").at(0);
  EXPECT_EQ(order.at("orderNumber"), number);
  EXPECT_EQ(order.at("payment").at("status"), "Authorized");
  EXPECT_EQ(order.at("payment").at("price"), 10000);
  EXPECT_EQ(order.at("payment").at("numberOfPayments"), 3);

  const std::string orderPath = "api/public/v2/orders/" + number;
  r = call("GET", orderPath);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json().at("payment").at("status"), "Authorized");
  EXPECT_EQ(r.json().at("cart").at("items").at(0).at("unitPrice"), 10000);
  EXPECT_EQ(r.json().at("payment").at("authorizationCode").get<std::string>().size(), 6U);

  // Before capture only the whole amount may be voided.
  EXPECT_EQ(call("PUT", orderPath + "/void?amount=100").status, 400);

  struct Step {
    const char* suffix;
    long status;
    int paymentStatus;
  };
  // Each step acts on the state left by the one before, so their order matters. Of 10000
  // authorized, 10001 is too much and 9000 is captured; a second capture is refused. Voiding 4000
  // leaves 5000, so 5001 is refused, and a void without an amount takes the rest and turns status
  // 2 into 5. Refused steps still answer with the unchanged status.
  for (const Step& s :
       {Step{"/capture?amount=10001", 400, 7}, Step{"/capture?amount=9000", 200, 2},
        Step{"/capture", 400, 2}, Step{"/void?amount=4000", 200, 2},
        Step{"/void?amount=5001", 400, 2}, Step{"/void", 200, 5}, Step{"/void", 400, 5}}) {
    r = call("PUT", orderPath + s.suffix);
    EXPECT_EQ(r.status, s.status) << s.suffix;
    EXPECT_EQ(r.json().at("status"), s.paymentStatus) << s.suffix;
    EXPECT_EQ(r.json().at("success"), s.status == 200) << s.suffix;
  }
  EXPECT_EQ(call("GET", orderPath).json().at("payment").at("status"), "Voided");
  // This number has the right length but belongs to no order, so the answer is 404 and not the 400
  // of a refused step.
  EXPECT_EQ(call("PUT", "api/public/v2/orders/" + std::string(32, '0') + "/capture").status, 404);
}

TEST_F(GatewayTest, ApprovedPaymentIsPaidAndNewestFirst) {
  const std::string id = createLink()["id"].get<std::string>();
  const auto denied = sandbox_->pay(id, PaymentOutcome::Denied);
  const auto paid = sandbox_->pay(id, PaymentOutcome::Approved);
  // A denied attempt yields an order number too. Both must hold a value before *paid is read
  // below.
  ASSERT_TRUE(denied && paid);
  const Json orders = call("GET", "api/public/v1/products/" + id + "/payments").json().at("orders");
  ASSERT_EQ(orders.size(), 2U);
  EXPECT_EQ(orders[0].at("orderNumber"), *paid);
  EXPECT_EQ(orders[0].at("payment").at("status"), "Paid");
  EXPECT_EQ(orders[1].at("payment").at("status"), "Denied");
  // A paid payment is settled: capture is refused, a partial void is not.
  EXPECT_EQ(call("PUT", "api/public/v2/orders/" + *paid + "/capture").status, 400);
  // A partial void leaves the status at 2, as in the flow above, where 5 came only once nothing
  // was left.
  EXPECT_EQ(call("PUT", "api/public/v2/orders/" + *paid + "/void?amount=500").json().at("status"),
            2);
}

TEST_F(GatewayTest, ExpiredLinkAnswersNotFoundWithEmptyBody) {
  const std::string forced = createLink()["id"].get<std::string>();
  const std::string dated =
      createLink("100", Json{{"expirationDate", "2001-01-31"}})["id"].get<std::string>();
  const std::string current =
      createLink("100", Json{{"expirationDate", "2099-01-31"}})["id"].get<std::string>();
  ASSERT_TRUE(sandbox_->expireLink(forced));
  // A link expired by call and one whose date has passed must behave alike: no body from the
  // query, no payment taken, and no page.
  for (const std::string& id : {forced, dated}) {
    const auto r = call("GET", "api/public/v1/products/" + id + "/payments");
    EXPECT_EQ(r.status, 404) << id;
    EXPECT_TRUE(r.body.empty()) << id;
    EXPECT_FALSE(sandbox_->pay(id, PaymentOutcome::Approved));
    EXPECT_EQ(perform({"GET", url("pay/" + id), "", {}, ""}).status, 404);
  }
  // The control case: a link with a future date and no payments answers 200 with an empty list, so
  // the 404s above come from expiry and not from the lack of orders.
  const auto r = call("GET", "api/public/v1/products/" + current + "/payments");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.json().at("orders").empty());
}

}  // namespace
}  // namespace trelvo::testing
