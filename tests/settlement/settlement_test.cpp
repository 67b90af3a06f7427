// Settlement against the gateway stand-in: notifications and the sweep
// record payments, the capture policy captures once, transient failures
// back off, hostile notifications change nothing.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "settlement/command.h"
#include "settlement/settlement_fixture.h"

namespace trelvo::settlement::test {
namespace {

using sandbox::gateway::PaymentOutcome;
using sandbox::gateway::PaymentStatus;
// Only an upper bound in real time; waitIdle returns as soon as the queue settles, whatever the
// manual clock shows.
constexpr std::chrono::seconds kJobsWait{60};

// The amount is in cents, so 11000 stands for 110.00, and product_id carries the payment link's
// id. A completion can therefore be matched by link as well as by the gateway's order number.
std::string completion(const std::string& link, const std::string& orderNumber) {
  return "order_number=1&amount=11000&checkout_cielo_order_number=" + orderNumber +
         "&payment_status=7&product_id=" + link + "&tid=123&test_transaction=True";
}

// Unlike a completion, this body has no product_id: the gateway's order number is all that ties it
// to a payment.
std::string statusChange(const std::string& orderNumber, int status) {
  return "checkout_cielo_order_number=" + orderNumber + "&amount=11000&order_number=1" +
         "&payment_status=" + std::to_string(status) + "&test_transaction=True";
}

class Settlement : public SettlementFixture {};

TEST_F(Settlement, NotifiedAuthorisationIsRecordedAndCapturedOnceWhenInvoiced) {
  auto service = startService();
  const std::string seq = cardOrderWithLink(800);
  // AuthorizedOnly leaves the payment uncaptured, so any capture counted below was requested by
  // the service itself.
  const std::string orderNumber = gateway_.pay(link(seq), PaymentOutcome::AuthorizedOnly).value();

  const auto res =
      notify(*service, NotificationKind::Completion, completion(link(seq), orderNumber));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  // The answer comes back before the work is known to be done, so the order is read only after the
  // queue is idle.
  ASSERT_TRUE(service->waitIdle(kJobsWait));
  EXPECT_EQ(order(seq, "SITUACAO"), "A");
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "A");
  EXPECT_EQ(order(seq, "ORDER_NUMBER_LINK"), orderNumber);
  EXPECT_EQ(operations(seq), "APF");
  EXPECT_EQ(captures(orderNumber), 0u) << "not invoiced yet";

  // Invoiced for less than was authorised: the sweep captures that amount.
  invoice(seq, "90");
  sweepAndSettle(*service, service->settings().sweep);
  EXPECT_EQ(captures(orderNumber), 1u);
  // An invoice of 90 currency units must reach the gateway as 9000 cents, not as the authorised
  // 11000. The check reads the last recorded request, so the capture has to be the final call of
  // that sweep.
  EXPECT_EQ(gateway_.requests().back().query, "amount=9000");
  // The sweep adds two rows to the earlier "APF", and the later status change adds exactly one
  // more, giving "APFFVF".
  EXPECT_EQ(operations(seq), "APFFV");
  EXPECT_EQ(history(seq, "VALOR"), "90");

  // The stand-in's status change is recorded; nothing is captured again.
  EXPECT_EQ(notify(*service, NotificationKind::StatusChange, statusChange(orderNumber, 2)).status,
            200);
  ASSERT_TRUE(service->waitIdle(kJobsWait));
  EXPECT_EQ(operations(seq), "APFFVF");
  EXPECT_EQ(history(seq, "STATUS"), "2");
  // One more sweep over the invoiced and captured order must leave the capture count at one.
  sweepAndSettle(*service, service->settings().sweep);
  EXPECT_EQ(captures(orderNumber), 1u);
}

TEST_F(Settlement, LostNotificationIsRecordedByTheNextSweep) {
  auto service = startService();
  const std::string seq = cardOrderWithLink(810);
  const std::string orderNumber = gateway_.pay(link(seq), PaymentOutcome::Approved).value();
  // No notification was sent, so an idle queue with the order still at "P" shows that the change
  // to "A" further down comes from the sweep.
  ASSERT_TRUE(service->waitIdle(kJobsWait));
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "P");

  sweepAndSettle(*service, service->settings().sweep);
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "A");
  EXPECT_EQ(order(seq, "ORDER_NUMBER_LINK"), orderNumber);
  EXPECT_EQ(operations(seq), "APF");
  EXPECT_EQ(captures(orderNumber), 0u) << "a paid payment needs no capture";
}

TEST_F(Settlement, DuplicateAndReorderedNotificationsCaptureOnce) {
  // With this policy no invoice is needed before a capture, so every one of the ten notifications
  // could lead to one.
  settle({{"Capture", "authorized"}});
  auto service = startService();
  const std::string seq = cardOrderWithLink(820);
  const std::string orderNumber = gateway_.pay(link(seq), PaymentOutcome::AuthorizedOnly).value();

  // Status changes first, completions after, ten at once.
  std::vector<std::thread> senders;
  for (int i = 0; i < 10; ++i) {
    // The loop counter is copied because it changes while the threads run; everything else is
    // captured by reference and outlives them, since they are joined below.
    senders.emplace_back([&, i] {
      const auto r =
          i % 2 == 0
              ? notify(*service, NotificationKind::StatusChange, statusChange(orderNumber, 7))
              : notify(*service, NotificationKind::Completion, completion(link(seq), orderNumber));
      EXPECT_EQ(r.status, 200);
    });
  }
  // Joining comes first: waitIdle could otherwise return before the last notification has been
  // queued.
  for (auto& t : senders) t.join();
  ASSERT_TRUE(service->waitIdle(kJobsWait));
  // The waiting status changes come back after their back-off.
  clock_.advance(std::chrono::hours(2));
  service->wake();
  ASSERT_TRUE(service->waitIdle(kJobsWait));
  EXPECT_EQ(captures(orderNumber), 1u);
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "A");
  // A sweep after the burst must also find nothing left to capture.
  sweepAndSettle(*service, service->settings().sweep);
  EXPECT_EQ(captures(orderNumber), 1u);
}

TEST_F(Settlement, OutageBacksOffAndAJobPastItsTriesWaitsForTheOperator) {
  // With these values the tries end quickly: the first wait is 5 to 10 seconds, the second at
  // least 10, and the third failure makes the job Failed.
  settle({{"MaxAttempts", "3"}, {"RetrySeconds", "10"}});
  auto service = startService();
  const std::string seq = cardOrderWithLink(830);
  gateway_.pay(link(seq), PaymentOutcome::Approved);

  // Refused connections, then 503s: each try is spaced by its back-off.
  const std::string url =
      scalar("SELECT URL FROM VELMORA_MAT_INTEGRACAO_API WHERE URL IS NOT NULL");
  exec("UPDATE VELMORA_MAT_INTEGRACAO_API SET URL = 'http://127.0.0.1:1' WHERE URL IS NOT NULL");
  ASSERT_EQ(notify(*service, NotificationKind::Completion, completion(link(seq), "x")).status, 200);
  ASSERT_TRUE(service->waitIdle(kJobsWait));
  auto jobs = service->queue()->list(std::nullopt, 10);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].state, JobState::Pending);
  EXPECT_EQ(jobs[0].attempts, 1);
  EXPECT_NE(jobs[0].lastFailure.find("gateway_connect"), std::string::npos) << jobs[0].lastFailure;
  // The wait is measured on the manual clock, which has not moved since the try, so the bounds
  // hold however slow the machine is.
  const auto wait = jobs[0].nextAt - clock_.now();
  EXPECT_GE(wait, std::chrono::seconds(5));
  EXPECT_LE(wait, std::chrono::seconds(10));

  exec("UPDATE VELMORA_MAT_INTEGRACAO_API SET URL = '" + url + "' WHERE URL IS NOT NULL");
  // The script has to outlast one request, because the third try must meet the 503 as well;
  // clearScripts ends it later.
  gateway_.script(
      payment::checkout_test::scripted("GET", payment::checkout_test::kLinksPath, 503, "", 0));
  clock_.advance(std::chrono::seconds(10));
  service->wake();
  ASSERT_TRUE(service->waitIdle(kJobsWait));
  jobs = service->queue()->list(std::nullopt, 10);
  EXPECT_EQ(jobs[0].attempts, 2);
  EXPECT_NE(jobs[0].lastFailure.find("gateway_5xx"), std::string::npos) << jobs[0].lastFailure;
  EXPECT_GE(jobs[0].nextAt - clock_.now(), std::chrono::seconds(10));

  // Twenty seconds covers the whole second back-off, so the job is certainly due for its third and
  // last try.
  clock_.advance(std::chrono::seconds(20));
  service->wake();
  ASSERT_TRUE(service->waitIdle(kJobsWait));
  jobs = service->queue()->list(std::nullopt, 10);
  EXPECT_EQ(jobs[0].state, JobState::Failed);
  EXPECT_EQ(jobs[0].attempts, 3);
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "P");

  // The operator sees it and retries it once the gateway recovers.
  const std::string config = (dir_.path() / "config.ini").string();
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(runSettlementCommand({"list", "failed"}, out, err, config), 0) << err.str();
  EXPECT_NE(out.str().find("payment_link    830"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("gateway_5xx"), std::string::npos) << out.str();
  gateway_.clearScripts();
  out.str("");
  // The command gets only the config path, so it reaches the job through stored data rather than
  // through the running service. That is why the service is woken afterwards.
  EXPECT_EQ(runSettlementCommand({"retry", std::to_string(jobs[0].id)}, out, err, config), 0)
      << err.str();
  // A retry is accepted only for a failed job; the first one has already moved it out of that
  // state, so the same id now returns 1.
  EXPECT_EQ(runSettlementCommand({"retry", std::to_string(jobs[0].id)}, out, err, config), 1)
      << "not failed any more";
  service->wake();
  ASSERT_TRUE(service->waitIdle(kJobsWait));
  jobs = service->queue()->list(std::nullopt, 10);
  EXPECT_EQ(jobs[0].state, JobState::Done);
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "A");
}

struct HostileRow {
  const char* label;
  NotificationKind kind;
  const char* method;
  const char* contentType;
  // An owned string, since one row builds its body at run time. The value "@link" is a marker the
  // test replaces with a real completion, because the link and order number do not exist when the
  // table is made.
  std::string body;
  const char* query;
  int status;
};

class HostileNotification : public Settlement, public ::testing::WithParamInterface<HostileRow> {};

TEST_P(HostileNotification, IsAnsweredAndChangesNothing) {
  settle({{"NotificationToken", "tok-3Fz9"}});
  auto service = startService();
  const std::string seq = cardOrderWithLink(840);
  const std::string orderNumber = gateway_.pay(link(seq), PaymentOutcome::Approved).value();
  // Counted after the order, link and payment exist, so only rows caused by the notification can
  // make a difference.
  const int logRows = integrationLogRows();
  const HostileRow& row = GetParam();
  std::string body = row.body;
  if (body == "@link") body = completion(link(seq), orderNumber);
  const auto res = notify(*service, row.kind, body, row.contentType, row.query, row.method);
  EXPECT_EQ(res.status, row.status);
  ASSERT_TRUE(service->waitIdle(kJobsWait));
  // Even the rows answered with 200 must leave no job behind, whatever its state.
  EXPECT_EQ(service->queue()->list(std::nullopt, 10).size(), 0u);
  EXPECT_EQ(operations(seq), "A");
  EXPECT_EQ(integrationLogRows(), logRows);
  // The configured token must not be echoed in the answer, whatever the request was refused for.
  EXPECT_EQ(res.body.find("tok-3Fz9"), std::string::npos);
}

// The rows keep the pointer from c_str(), so this string has to live as long as the tests; a
// temporary would leave them dangling.
const std::string kForm = "application/x-www-form-urlencoded";

// Apart from the two token rows, each row sends the right token, so its status comes from its own
// fault. WrongToken differs in the last character only. Oversized is 17 + 17 * 1024 = 17425 bytes
// long. UnknownLink and NotAnIdentifier are well formed but match no order, so they get 200 and
// are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileNotification,
    ::testing::Values(
        HostileRow{"MissingToken", NotificationKind::Completion, "POST", kForm.c_str(), "@link", "",
                   403},
        HostileRow{"WrongToken", NotificationKind::Completion, "POST", kForm.c_str(), "@link",
                   "token=tok-3Fz8", 403},
        HostileRow{"Oversized", NotificationKind::Completion, "POST", kForm.c_str(),
                   "product_id=x&pad=" + std::string(17 * 1024, 'a'), "token=tok-3Fz9", 413},
        HostileRow{"BadEscape", NotificationKind::Completion, "POST", kForm.c_str(),
                   "product_id=%zz", "token=tok-3Fz9", 400},
        HostileRow{"JsonNotAnObject", NotificationKind::Completion, "POST", "application/json",
                   "[1,2]", "token=tok-3Fz9", 400},
        HostileRow{"NeitherIdentifier", NotificationKind::StatusChange, "POST", kForm.c_str(),
                   "amount=100&payment_status=2", "token=tok-3Fz9", 400},
        HostileRow{"UnknownLink", NotificationKind::Completion, "POST", "application/json",
                   R"({"product_id":"0f3c0000-dead-beef-0000-000000000000"})", "token=tok-3Fz9",
                   200},
        HostileRow{"NotAnIdentifier", NotificationKind::Completion, "POST", kForm.c_str(),
                   "product_id=%27%20OR%201%3D1--", "token=tok-3Fz9", 200},
        HostileRow{"Get", NotificationKind::Completion, "GET", kForm.c_str(), "", "token=tok-3Fz9",
                   405}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(Settlement, FloodOfUnknownNotificationsStaysBounded) {
  settle({{"MaxWaitingJobs", "50"}});
  auto service = startService();
  const std::string seq = cardOrderWithLink(850);
  const int logRows = integrationLogRows();
  int ok = 0;
  int busy = 0;
  for (int i = 0; i < 10'000; ++i) {
    // Every id is new, so no two notifications can be merged as duplicates and the limit alone
    // bounds the queue.
    const std::string id = std::to_string(1'000'000 + i);
    const auto r = i % 2 == 0
                       ? notify(*service, NotificationKind::Completion, "product_id=lnk" + id)
                       : notify(*service, NotificationKind::StatusChange, statusChange(id, 2));
    (r.status == 200 ? ok : busy) += 1;
    ASSERT_TRUE(r.status == 200 || r.status == 503) << r.status;
  }
  // The 5000 completions name unknown links and are answered 200 without taking a place. Of the
  // 5000 status changes, 50 fill the queue and also get 200; the other 4950 get 503.
  EXPECT_EQ(ok, 5'000 + 50);
  EXPECT_EQ(busy, 4'950);
  // The test does not wait for idle here, so a worker may hold a job; both states are added to get
  // the number of places taken.
  EXPECT_EQ(service->queue()->count(JobState::Pending) + service->queue()->count(JobState::Running),
            50u);
  EXPECT_EQ(operations(seq), "A");
  EXPECT_EQ(integrationLogRows(), logRows);
}

}  // namespace
}  // namespace trelvo::settlement::test
