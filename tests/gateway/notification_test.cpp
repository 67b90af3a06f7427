// The stand-in's notifications to a store on loopback: the completion of a
// payment and later status changes, with their fields; retries of a
// delivery that does not get 200; and the controls that lose, delay, repeat
// and reorder deliveries.
#include <functional>
#include <regex>
#include <set>

#include "common/clock.h"
#include "gateway_fixture.h"
#include "notification_receiver.h"

namespace trelvo::testing {
namespace {

using Json = nlohmann::ordered_json;
using sandbox::gateway::DeliveryOutcome;
using sandbox::gateway::DeliveryRecord;
using sandbox::gateway::PaymentOutcome;
using sandbox::gateway::PaymentStatus;

constexpr auto kWait = std::chrono::seconds(20);
constexpr const char* kNotifyPath = "/checkout/notificacao";
constexpr const char* kStatusPath = "/checkout/status";
// The escaped %2B and the second parameter show whether the query string reaches the store exactly
// as configured, neither decoded nor encoded again.
constexpr const char* kToken = "token=t0k%2Ben&x=1";

// Names a completion must carry. The test only looks for their presence, so further fields would
// not fail it, whereas kStatusFields is also checked by count.
const char* const kCompletionFields[] = {"order_number",
                                         "amount",
                                         "checkout_cielo_order_number",
                                         "created_date",
                                         "customer_name",
                                         "customer_identity",
                                         "customer_email",
                                         "customer_phone",
                                         "shipping_type",
                                         "shipping_price",
                                         "payment_method_type",
                                         "payment_method_brand",
                                         "payment_maskedcreditcard",
                                         "payment_installments",
                                         "payment_antifraudresult",
                                         "payment_status",
                                         "tid",
                                         "test_transaction",
                                         "product_id",
                                         "product_type",
                                         "product_description",
                                         "nsu",
                                         "authorization_code"};
const char* const kStatusFields[] = {"checkout_cielo_order_number",
                                     "amount",
                                     "order_number",
                                     "payment_status",
                                     "test_transaction",
                                     "brand",
                                     "nsu",
                                     "authorization_code"};

// Points the sandbox's two notification addresses at a receiver owned by the fixture. The receiver
// listens as soon as it is constructed, so its port is known when SetUp builds the addresses.
// TearDown destroys the sandbox while the receiver still exists, so deliveries have somewhere to
// go until the end.
class NotificationTest : public GatewayTest {
 protected:
  // Replaces the base SetUp rather than extending it, because the addresses and the retry plan are
  // passed when the sandbox is constructed. With these values the waits between the four tries are
  // 1 s, 2 s and 4 s.
  void SetUp() override {
    sandbox::gateway::Options o;
    o.notifyUrl = receiver_.url(std::string(kNotifyPath) + "?" + kToken);
    o.statusUrl = receiver_.url(std::string(kStatusPath) + "?" + kToken);
    o.delivery.firstRetry = std::chrono::seconds(1);
    o.delivery.maxRetry = std::chrono::seconds(4);
    o.delivery.maxAttempts = 4;
    sandbox_ = std::make_unique<sandbox::gateway::GatewaySandbox>(o);
    sandbox_->start();
  }
  void TearDown() override {
    // Answers still held are let go first, so a delivery waiting for one can finish before the
    // sandbox is destroyed.
    receiver_.hold(false);
    GatewayTest::TearDown();
  }

  std::string newLink() { return createLink("10000")["id"].get<std::string>(); }
  // Pays a new link of 10000 cents directly through the sandbox, without the payment page. A
  // refused payment comes back as an empty string.
  std::string paid(PaymentOutcome outcome) {
    return sandbox_->pay(newLink(), outcome).value_or("");
  }
  // Waits for `count` records; then no delivery is left to make.
  std::vector<DeliveryRecord> settled(std::size_t count) {
    // The count covers all records since the test began, not just new ones. A timeout is a
    // non-fatal failure and the records so far are still returned, so check the size before
    // indexing.
    EXPECT_TRUE(sandbox_->waitForDeliveries(count, kWait))
        << "records: " << sandbox_->deliveries().size();
    return sandbox_->deliveries();
  }

  NotificationReceiver receiver_;
};

TEST_F(NotificationTest, PaymentOnThePagePostsTheCompletionWithTheDocumentedFields) {
  // Must come before the payment: with the store's answer held back, a page that waited for the
  // store could not answer first.
  receiver_.hold(true);
  const Json link =
      createLink("10000", Json{{"maxNumberOfInstallments", 6},
                               {"shipping", {{"type", "FixedAmount"}, {"price", 1500}}}});
  const std::string id = link["id"].get<std::string>();
  const auto page = perform({"POST",
                             link["shortUrl"].get<std::string>(),
                             "outcome=authorized&installments=3",
                             {"Content-Type: application/x-www-form-urlencoded"},
                             ""});
  ASSERT_EQ(page.status, 200);
  const std::string number = orderNumberOn(page.body);
  ASSERT_EQ(number.size(), 32U);
  // The page has answered while the store still holds its answer.
  ASSERT_TRUE(receiver_.waitFor(1));
  // The request has arrived but is unanswered, and a record appears only when a try has ended, so
  // there is none yet.
  EXPECT_TRUE(sandbox_->deliveries().empty());
  receiver_.hold(false);
  const auto records = settled(1);

  const ReceivedNotification got = receiver_.received().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, kNotifyPath);
  EXPECT_EQ(got.query, kToken) << "the store's query string is kept";
  EXPECT_EQ(got.contentType, "application/x-www-form-urlencoded");
  for (const char* name : kCompletionFields) EXPECT_TRUE(got.fields.contains(name)) << name;
  // The tid, nsu and authorization code are not known beforehand, so the expected values are read
  // from the sandbox's own order.
  const Json payment = Json::parse(sandbox_->orderJson(number)).at("payment");
  // The amount stays at the link's price of 10000, with the 1500 for shipping reported in its own
  // field and not added in.
  const std::map<std::string, std::string> expected{
      {"checkout_cielo_order_number", number},
      {"amount", "10000"},
      {"payment_status", "7"},
      {"payment_installments", "3"},
      {"shipping_type", "2"},
      {"shipping_price", "1500"},
      {"product_id", id},
      {"product_description", "Queijo|Presunto"},
      {"customer_name", "Comprador Teste"},
      {"test_transaction", "True"},
      {"tid", payment.at("tid").get<std::string>()},
      {"nsu", payment.at("nsu").get<std::string>()},
      {"authorization_code", payment.at("authorizationCode").get<std::string>()}};
  for (const auto& [name, value] : expected) EXPECT_EQ(got.fields.at(name), value) << name;
  EXPECT_TRUE(std::regex_match(got.fields.at("created_date"),
                               std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")))
      << got.fields.at("created_date");
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].outcome, DeliveryOutcome::Delivered);
  EXPECT_EQ(records[0].status, 200);
  // The record keeps the body as it was sent, so it can be compared byte for byte with what the
  // store received.
  EXPECT_EQ(records[0].body, got.body);
}

// What changes a payment later, and the status change that follows.
enum class Change { Capture, Void, ExpireByControl, ChargebackByControl };

// One case of the table: how the link is paid, what then happens to the payment, and the
// payment_status and amount the store must be told. Both are strings because they are compared
// with decoded form fields.
struct StatusRow {
  const char* label;
  PaymentOutcome paidAs;
  Change change;
  const char* status;
  const char* amount;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in StatusRow's namespace.
// Failures then show the label instead of the raw bytes of the struct.
void PrintTo(const StatusRow& row, std::ostream* out) {
  *out << row.label;
}

class StatusChange : public NotificationTest, public ::testing::WithParamInterface<StatusRow> {};

// Each row makes two deliveries: the completion to the notify address and, after the change, one
// status post to the status address. The change is made through the public API for captures and
// voids, and through the control API for lapses and chargebacks.
TEST_P(StatusChange, PostsTheStatusChangeWithItsFields) {
  const StatusRow& row = GetParam();
  const std::string number = paid(row.paidAs);
  ASSERT_FALSE(number.empty());
  const std::string order = "api/public/v2/orders/" + number;
  switch (row.change) {
    case Change::Capture: {
      ASSERT_EQ(call("PUT", order + "/capture?amount=4000").status, 200);
      // The request is counted by method and path alone: it was sent with ?amount=4000, yet
      // matches without it. The control listing below must find the same single request.
      EXPECT_EQ(sandbox_->countRequests("PUT", "/" + order + "/capture"), 1U);
      const auto listed = perform(
          {"GET", url("_control/requests?method=PUT&path=%2F" + order + "%2Fcapture"), "", {}, ""});
      EXPECT_EQ(listed.json().size(), 1U) << listed.body;
      break;
    }
    case Change::Void:
      ASSERT_EQ(call("PUT", order + "/void").status, 200);
      break;
    case Change::ExpireByControl:
      // Control calls go through perform() without a bearer token, unlike the API calls made with
      // call().
      ASSERT_EQ(perform({"POST", url("_control/orders/" + number + "/expire"), "", {}, ""}).status,
                200);
      break;
    case Change::ChargebackByControl:
      ASSERT_EQ(perform({"PUT",
                         url("_control/orders/" + number + "/status"),
                         R"({"status":8})",
                         {"Content-Type: application/json"},
                         ""})
                    .status,
                200);
      break;
  }
  settled(2);
  // Two records and nothing pending together mean that the change did not queue a further post.
  EXPECT_EQ(sandbox_->pendingDeliveries(), 0U);
  const auto changes = receiver_.receivedOn(kStatusPath);
  ASSERT_EQ(changes.size(), 1U);
  const ReceivedNotification& got = changes[0];
  EXPECT_EQ(got.query, kToken);
  EXPECT_EQ(got.contentType, "application/x-www-form-urlencoded");
  // The exact count plus the presence of each name proves that the post has these fields and no
  // others.
  EXPECT_EQ(got.fields.size(), std::size(kStatusFields));
  for (const char* name : kStatusFields) EXPECT_TRUE(got.fields.contains(name)) << name;
  EXPECT_EQ(got.fields.at("checkout_cielo_order_number"), number);
  EXPECT_EQ(got.fields.at("payment_status"), row.status);
  EXPECT_EQ(got.fields.at("amount"), row.amount);
  const auto completion = receiver_.receivedOn(kNotifyPath);
  ASSERT_EQ(completion.size(), 1U);
  // The completion and the status change must agree on order_number, so that a store can match the
  // two posts.
  EXPECT_EQ(got.fields.at("order_number"), completion[0].fields.at("order_number"));
}

// The partial capture takes 4000 of the 10000 paid, so the store is told 4000; the other rows
// report the full 10000. Labels become part of the test names, so they must be unique and contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusChange,
    ::testing::Values(
        StatusRow{"PartialCapture", PaymentOutcome::AuthorizedOnly, Change::Capture, "2", "4000"},
        StatusRow{"VoidBeforeCapture", PaymentOutcome::AuthorizedOnly, Change::Void, "5", "10000"},
        StatusRow{"AuthorisationLapses", PaymentOutcome::AuthorizedOnly, Change::ExpireByControl,
                  "4", "10000"},
        StatusRow{"Chargeback", PaymentOutcome::Approved, Change::ChargebackByControl, "8",
                  "10000"}),
    [](const auto& p) { return std::string(p.param.label); });

// The void is set with notifying off and the chargeback with the default. Two records are
// therefore expected, the completion and the chargeback; a post for the void would make a third,
// and a second entry on the status path.
TEST_F(NotificationTest, StatusSetWithoutNotifyingPostsNothing) {
  const std::string number = paid(PaymentOutcome::Approved);
  ASSERT_TRUE(sandbox_->setPaymentStatus(number, PaymentStatus::Voided, false));
  ASSERT_TRUE(sandbox_->setPaymentStatus(number, PaymentStatus::Chargeback));
  const auto records = settled(2);
  EXPECT_EQ(sandbox_->pendingDeliveries(), 0U);
  ASSERT_EQ(records.size(), 2U);
  const auto changes = receiver_.receivedOn(kStatusPath);
  ASSERT_EQ(changes.size(), 1U);
  EXPECT_EQ(changes[0].fields.at("payment_status"), "8");
  // The payment is a chargeback by now, so it is no longer in a state that can lapse.
  EXPECT_FALSE(sandbox_->expirePayment(number)) << "only an authorised payment lapses";
}

// Follows two notifications on a manual clock: the first succeeds on its third try, the second
// uses up all four. The clock is installed before the payment so that the retry waits run on it,
// and nothing is pending at the end, so no delivery still waits on the clock when it goes out of
// scope.
TEST_F(NotificationTest, DeliveryWithoutA200IsTriedAgainWithBackOffUntilItGivesUp) {
  common::ManualClock clock;
  common::ScopedClock scoped(clock);
  // The first try gets 503, the second has its connection closed, and the third finds the script
  // empty and gets 200.
  receiver_.answer({503, NotificationReceiver::kNoAnswer});
  // Moves the clock by `wait` until there are `count` records: a delivery
  // thread may reach its wait only after the clock moved.
  auto tryAfter = [&](std::size_t count, std::chrono::seconds wait) {
    // The deadline uses real time, since the manual clock moves only when this loop advances it
    // and could not end a stuck wait.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (sandbox_->deliveries().size() < count && std::chrono::steady_clock::now() < deadline) {
      clock.advance(wait);
      // The HTTP exchange itself takes real time, so the delivery thread gets a moment before the
      // count is read again.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  const std::string number = paid(PaymentOutcome::AuthorizedOnly);
  // 1 s, then 2 s, between the tries.
  settled(1);
  tryAfter(2, std::chrono::seconds(1));
  tryAfter(3, std::chrono::seconds(2));
  auto records = settled(3);
  ASSERT_EQ(records.size(), 3U);
  // Status and outcome of each try in order; a try that got no answer is recorded with status 0.
  // All three records share one id, as they are tries of the same notification.
  const std::vector<std::pair<int, DeliveryOutcome>> seen{{503, DeliveryOutcome::Failed},
                                                          {0, DeliveryOutcome::Failed},
                                                          {200, DeliveryOutcome::Delivered}};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(records[i].attempt, static_cast<int>(i) + 1);
    EXPECT_EQ(records[i].status, seen[i].first) << i;
    EXPECT_EQ(records[i].outcome, seen[i].second) << i;
    EXPECT_EQ(records[i].id, records[0].id);
  }
  EXPECT_FALSE(records[1].failure.empty()) << "no answer came";
  const auto got = receiver_.received();
  ASSERT_EQ(got.size(), 3U);
  // A retry repeats the first body unchanged, so the store can recognise it.
  EXPECT_EQ(got[2].body, got[0].body);

  // Four tries in all, the waits capped at 4 s; then it gives up.
  receiver_.answer({500, 500, 500, 500, 500});
  ASSERT_TRUE(sandbox_->setPaymentStatus(number, PaymentStatus::Chargeback));
  // Records add up over the test: the first notification left three, so the fourth is this one's
  // first try and the seventh its last. The attempt number starts again at 1 for the new
  // notification.
  settled(4);
  tryAfter(5, std::chrono::seconds(1));
  tryAfter(6, std::chrono::seconds(2));
  tryAfter(7, std::chrono::seconds(4));
  records = settled(7);
  ASSERT_EQ(records.size(), 7U);
  EXPECT_EQ(records[6].attempt, 4);
  EXPECT_EQ(records[6].outcome, DeliveryOutcome::GaveUp);
  EXPECT_EQ(sandbox_->pendingDeliveries(), 0U);
  EXPECT_EQ(receiver_.received().size(), 7U);
}

// A dropped delivery still leaves a record, which is why settled() can count lost payments: 2,
// then 4, then 5. Waiting for the records before each change of the setting makes sure that
// earlier payments were handled under the earlier one.
TEST_F(NotificationTest, DroppedDeliveriesAreNeverSent) {
  // The number is used up by deliveries: with 1, the first payment's post is lost and the second
  // goes through.
  sandbox_->dropDeliveries(1);
  const std::string lost = paid(PaymentOutcome::Approved);
  const std::string kept = paid(PaymentOutcome::Approved);
  settled(2);
  sandbox_->dropDeliveries(sandbox::gateway::kAllDeliveries);
  paid(PaymentOutcome::Approved);
  paid(PaymentOutcome::Approved);
  settled(4);
  // Zero ends the dropping of all deliveries, so the last payment arrives again.
  sandbox_->dropDeliveries(0);
  const std::string after = paid(PaymentOutcome::Approved);
  const auto records = settled(5);
  EXPECT_EQ(sandbox_->pendingDeliveries(), 0U);
  std::vector<std::string> delivered;
  for (const auto& r : records) {
    if (r.outcome == DeliveryOutcome::Delivered)
      delivered.push_back(r.notification.orderNumber);
    else
      EXPECT_EQ(r.outcome, DeliveryOutcome::Dropped);
  }
  // Of five payments only the second and the last reach the store, which agrees with the two
  // requests it received.
  EXPECT_EQ(delivered, (std::vector<std::string>{kept, after}));
  EXPECT_EQ(records[0].notification.orderNumber, lost);
  EXPECT_EQ(receiver_.received().size(), 2U);
}

// One payment with a factor of 3 gives three posts with the same body and three records that share
// an id and differ in their copy number.
TEST_F(NotificationTest, DuplicatedDeliveriesSendEachNotificationThatOften) {
  sandbox_->duplicateDeliveries(3);
  const std::string number = paid(PaymentOutcome::AuthorizedOnly);
  const auto records = settled(3);
  ASSERT_TRUE(receiver_.waitFor(3));
  const auto got = receiver_.received();
  ASSERT_EQ(got.size(), 3U);
  for (const auto& g : got) EXPECT_EQ(g.body, got[0].body);
  std::set<int> copies;
  for (const auto& r : records) {
    EXPECT_EQ(r.id, records[0].id);
    EXPECT_EQ(r.notification.orderNumber, number);
    copies.insert(r.copy);
  }
  // Compared as a set because the copies may finish in any order.
  EXPECT_EQ(copies, (std::set<int>{1, 2, 3}));
}

// Three payments are made while deliveries are held, then released through the control API. The
// links are remembered because product_id in each post carries the link's id, which tells the
// payments apart.
TEST_F(NotificationTest, HeldDeliveriesAreReleasedNewestFirstOverHttpControl) {
  const auto control = [&](const std::string& method, const std::string& path,
                           const std::string& body) {
    return perform({method, url("_control/" + path), body, {"Content-Type: application/json"}, ""});
  };
  ASSERT_EQ(control("PUT", "deliveries", R"({"hold":true})").status, 200);
  std::vector<std::string> links;
  for (int i = 0; i < 3; ++i) {
    links.push_back(newLink());
    ASSERT_TRUE(sandbox_->pay(links.back(), PaymentOutcome::Approved));
  }
  // Paying succeeds during the hold; the notifications merely queue up as pending.
  EXPECT_EQ(sandbox_->pendingDeliveries(), 3U);
  EXPECT_TRUE(sandbox_->deliveries().empty()) << "nothing goes while held";
  ASSERT_EQ(control("POST", "deliveries/release", "").status, 200);
  ASSERT_TRUE(receiver_.waitFor(3));
  std::vector<std::string> order;
  for (const auto& g : receiver_.received()) order.push_back(g.fields.at("product_id"));
  // The links were paid as 0, 1, 2, so newest first means that the store sees 2, 1, 0.
  EXPECT_EQ(order, (std::vector<std::string>{links[2], links[1], links[0]}));

  // The store sees a request before its delivery is recorded, so the listing is read only after
  // all three records exist.
  settled(3);
  const auto listed = control("GET", "deliveries", "");
  ASSERT_EQ(listed.status, 200);
  const Json list = listed.json();
  EXPECT_EQ(list.at("pending"), 0);
  ASSERT_EQ(list.at("deliveries").size(), 3U);
  const Json& first = list.at("deliveries").at(0);
  EXPECT_EQ(first.at("outcome"), "delivered");
  EXPECT_EQ(first.at("kind"), "completion");
  EXPECT_EQ(first.at("status"), 200);
  EXPECT_EQ(first.at("fields").at("product_id"), links[2]);
}

TEST_F(NotificationTest, DelayedDeliveryWaitsItsTime) {
  common::ManualClock clock;
  common::ScopedClock scoped(clock);
  // Has to be set before the payment whose delivery it is to delay.
  sandbox_->delayDeliveries(std::chrono::minutes(10));
  paid(PaymentOutcome::Approved);
  while (clock.waiters() == 0) std::this_thread::yield();  // a delivery thread waits for it
  EXPECT_TRUE(sandbox_->deliveries().empty());
  EXPECT_EQ(sandbox_->pendingDeliveries(), 1U);
  // Advancing only after the delivery thread is waiting matters: a wait begun after the move would
  // count its ten minutes from the later time and never end.
  clock.advance(std::chrono::minutes(10));
  EXPECT_EQ(settled(1).at(0).outcome, DeliveryOutcome::Delivered);
}

// Tries another scheme, a missing scheme, a missing host and a space in the host. Each must be
// refused in all three places that take an address: the constructor and the setter throw, and the
// control API answers 400.
TEST_F(NotificationTest, AddressesOtherThanHttpAreRefused) {
  for (const char* bad : {"ftp://127.0.0.1/x", "127.0.0.1:8080/x", "http://", "http://a b/"}) {
    sandbox::gateway::Options o;
    o.notifyUrl = bad;
    EXPECT_THROW(sandbox::gateway::GatewaySandbox{o}, std::invalid_argument) << bad;
    EXPECT_THROW(sandbox_->setStatusUrl(bad), std::invalid_argument) << bad;
    const auto r = perform({"PUT",
                            url("_control/notification-urls"),
                            Json{{"notifyUrl", bad}}.dump(),
                            {"Content-Type: application/json"},
                            ""});
    EXPECT_EQ(r.status, 400) << bad;
  }
  // The refused values must leave no trace: both addresses are still the ones given in SetUp.
  const auto r = perform({"GET", url("_control/notification-urls"), "", {}, ""});
  EXPECT_EQ(r.json().at("notifyUrl"), receiver_.url(std::string(kNotifyPath) + "?" + kToken));
  EXPECT_EQ(r.json().at("statusUrl"), receiver_.url(std::string(kStatusPath) + "?" + kToken));
}

}  // namespace
}  // namespace trelvo::testing
