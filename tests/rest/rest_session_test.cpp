// Sessions as a client sees them through the transport.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "rest/rest_fixture.h"

namespace trelvo::rest::test {
namespace {

using namespace std::chrono_literals;

// Compared as a whole string, so a change of wording, spacing or key fails the tests that use it.
const char* const kExpiredBody =
    R"({"SessionExpired":"The specified session has expired due to inactivity or was an invalid Session ID"})";

void expectExpired(const http::Response& res) {
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.reason, "Session has expired");
  EXPECT_EQ(res.body, kExpiredBody);
  EXPECT_EQ(res.headers.get("Content-Type"), "application/json");
  EXPECT_FALSE(res.headers.has("Pragma"));
}

using SessionCalls = RestFixture;

// A count of 2 at the end shows that the second call added a session and left the first one in the
// table.
TEST_F(SessionCalls, CallWithoutIdentifierOpensNewSessionEachTime) {
  const auto a = answeredSessionId(send("GET", "/datasnap/rest/TEcho/Count"));
  const auto b = answeredSessionId(send("GET", "/datasnap/rest/TEcho/Count"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(sessions_->count(), 2u);
}

TEST_F(SessionCalls, PragmaAnswerCarriesIdAndMillisecondsLeft) {
  const http::Response res = send("GET", "/datasnap/rest/TEcho/Count");
  const std::string pragma = res.headers.get("Pragma");
  const auto id = answeredSessionId(res);
  ASSERT_TRUE(id) << pragma;
  // The 17 is the length of "dssessionexpires=", so the substring starts at the first digit. The
  // assertion on the identifier comes first because it stops the test when the answer does not
  // have the expected form.
  const long long left = std::stoll(pragma.substr(pragma.find("dssessionexpires=") + 17));
  // The default lifetime is 20 minutes, which is 1,200,000 ms. This fixture runs on the real
  // clock, so the lower bound leaves 100 seconds for a slow machine instead of asking for an exact
  // value.
  EXPECT_GT(left, 1'100'000);
  EXPECT_LE(left, 1'200'000);
}

struct IdFormRow {
  const char* name;
  const char* query;   // appended with the id, or nullptr
  const char* pragma;  // Pragma value with %s for the id, or nullptr
};

class SessionIdForms : public RestFixture, public ::testing::WithParamInterface<IdFormRow> {};

TEST_P(SessionIdForms, NamedSessionKeepsItsInstance) {
  const auto id = answeredSessionId(send("GET", "/datasnap/rest/TEcho/Count"));
  ASSERT_TRUE(id);
  const IdFormRow& row = GetParam();
  // The query text ends right where the identifier belongs: "a=1&sid=" becomes "?a=1&sid=<id>". A
  // row without a query leaves the target bare.
  http::Request req = makeRequest("GET", std::string("/datasnap/rest/TEcho/Count") +
                                             (row.query ? std::string("?") + row.query + *id : ""));
  if (row.pragma) {
    std::string value = row.pragma;
    value.replace(value.find("%s"), 2, *id);
    req.headers.add("Pragma", value);
  }
  const http::Response res = send(req);
  // The opening call counted 1, so 2 proves that this call reached the same TEcho instance. A call
  // that had opened a new session would have answered 1.
  EXPECT_EQ(res.body, R"({"result":[2]})");
  EXPECT_EQ(answeredSessionId(res), id);
  EXPECT_EQ(sessions_->count(), 1u);
}

// The expiry items of 5 and 1 are far below the real time left, yet those rows expect the session
// to be served: the client's figure must not shorten its life.
INSTANTIATE_TEST_SUITE_P(Forms, SessionIdForms,
                         ::testing::Values(IdFormRow{"QuerySid", "sid=", nullptr},
                                           IdFormRow{"QuerySessionId", "SESSIONID=", nullptr},
                                           IdFormRow{"QueryAmongOthers", "a=1&sid=", nullptr},
                                           IdFormRow{"Pragma", nullptr, "dssession=%s"},
                                           IdFormRow{"PragmaWithOtherItems", nullptr,
                                                     "no-cache, dssession=%s, dssessionexpires=5"},
                                           IdFormRow{"PragmaEchoedBack", nullptr,
                                                     "dssession=%s,dssessionexpires=1"}),
                         [](const auto& p) { return std::string(p.param.name); });

// An identifier of the right shape and one of the wrong shape get the same refusal. The final
// count of 0 shows that neither call quietly opened a session instead.
TEST_F(SessionCalls, UnknownIdentifierIsExpired) {
  expectExpired(send("GET", "/datasnap/rest/TEcho/Count?sid=0123456789abcdef0123456789abcdef"));
  http::Request req = makeRequest("GET", "/datasnap/rest/TEcho/Count");
  req.headers.add("Pragma", "dssession=nope");
  expectExpired(send(req));
  EXPECT_EQ(sessions_->count(), 0u);
}

TEST_F(SessionCalls, SessionEndedByTerminateAllIsExpired) {
  const auto id = answeredSessionId(send("GET", "/datasnap/rest/TEcho/Count"));
  ASSERT_TRUE(id);
  sessions_->terminateAll();
  // No call is running, so the instance is already destroyed when terminateAll returns.
  EXPECT_EQ(probe_.destroyed, 1);
  expectExpired(send("GET", "/datasnap/rest/TEcho/Count?sid=" + *id));
  // Calling without an identifier recovers.
  EXPECT_EQ(send("GET", "/datasnap/rest/TEcho/Count").status, 200);
}

TEST_F(SessionCalls, CreateFailureAnswersErrorAndNextCallRetries) {
  // A session opened by the failing call is not kept (no Pragma answer).
  probe_.failCreates = 1;
  const http::Response first = send("GET", "/datasnap/rest/TFlaky/Ping");
  EXPECT_EQ(first.status, 500);
  // The body carries the exception's own text, and its accented letters come through as they are,
  // without JSON escapes.
  EXPECT_EQ(first.body, R"({"error":"ORA-12541: TNS:não há listener"})");
  EXPECT_FALSE(first.headers.has("Pragma"));
  EXPECT_EQ(sessions_->count(), 0u);
  // In an existing session the failure leaves the session, and the next
  // call that needs the instance tries again.
  const auto id = answeredSessionId(send("GET", "/datasnap/rest/TEcho/Count"));
  ASSERT_TRUE(id);
  // The failure above used up the earlier count, so it is set again to make exactly one more
  // creation fail.
  probe_.failCreates = 1;
  const http::Response failed = send("GET", "/datasnap/rest/TFlaky/Ping?sid=" + *id);
  EXPECT_EQ(failed.status, 500);
  // Unlike the call without an identifier, this failure still names the session, which existed
  // before the call and outlives it.
  EXPECT_EQ(answeredSessionId(failed), id);
  const http::Response second = send("GET", "/datasnap/rest/TFlaky/Ping?sid=" + *id);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, R"({"result":["pong"]})");
}

TEST_F(SessionCalls, AFailedCallWithoutIdentifierKeepsNoSession) {
  const http::Response res = send("GET", "/datasnap/rest/TEcho/Fail");
  EXPECT_EQ(res.status, 500);
  EXPECT_FALSE(res.headers.has("Pragma"));
  EXPECT_EQ(sessions_->count(), 0u);
  // Comparing the two counters, rather than a fixed number, shows that whatever the failed call
  // created was released together with its session.
  EXPECT_EQ(probe_.destroyed, probe_.created);
}

TEST_F(SessionCalls, DataStoreIsPerSessionAndSeenDuringCreation) {
  const auto id = answeredSessionId(send("GET", "/datasnap/rest/TEcho/Store/database/ERP"));
  ASSERT_TRUE(id);
  EXPECT_EQ(send("GET", "/datasnap/rest/TEcho/Load/database?sid=" + *id).body,
            R"({"result":["ERP"]})");
  // Without an identifier this call runs in a new session, whose store has no "database" entry, so
  // the answer is null and not "ERP".
  EXPECT_EQ(send("GET", "/datasnap/rest/TEcho/Load/database").body, R"({"result":[null]})");
  EXPECT_EQ(send("GET", "/datasnap/rest/TEcho/CreatedIn?sid=" + *id).body, R"({"result":["yes"]})");
}

TEST_F(SessionCalls, CallsOfOneSessionRunOneAtATime) {
  const auto id = answeredSessionId(send("GET", "/datasnap/rest/TEcho/Count"));
  ASSERT_TRUE(id);
  std::vector<std::thread> callers;
  // Sized before the threads start: each thread writes its own element, and the vector must not
  // reallocate meanwhile.
  std::vector<int> statuses(4);
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run. Slow
    // returns without help here, as release starts out true.
    callers.emplace_back(
        [&, i] { statuses[i] = send("GET", "/datasnap/rest/TEcho/Slow?sid=" + *id).status; });
  }
  for (auto& t : callers) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  // Four entries mean that the calls were queued and none was dropped, and a highest overlap of 1
  // means that they took turns.
  EXPECT_EQ(probe_.entered, 4);
  EXPECT_EQ(probe_.maxInside, 1);
}

TEST_F(SessionCalls, TerminateAllDuringACallLetsItFinish) {
  const auto id = answeredSessionId(send("GET", "/datasnap/rest/TEcho/Count"));
  ASSERT_TRUE(id);
  // Must be cleared before the thread starts, or Slow could return before the test reaches
  // terminateAll.
  probe_.release = false;
  http::Response inFlight;
  std::thread caller([&] { inFlight = send("GET", "/datasnap/rest/TEcho/Slow?sid=" + *id); });
  while (probe_.entered == 0) std::this_thread::yield();
  ASSERT_EQ(probe_.entered, 1);
  // A second call of the session, waiting or not yet arrived, is refused.
  http::Response waiting;
  std::thread second([&] { waiting = send("GET", "/datasnap/rest/TEcho/Slow?sid=" + *id); });
  // Slow is still held at this point, so terminateAll has to return without waiting for the
  // running call. If it waited, release would never be set and the test would hang.
  sessions_->terminateAll();
  EXPECT_EQ(probe_.destroyed, 0);  // the instance in use is not released under the call
  probe_.release = true;
  caller.join();
  second.join();
  EXPECT_EQ(inFlight.status, 200);
  EXPECT_EQ(inFlight.body, R"({"result":["slow"]})");
  // Both orders end the same way: a call that was already waiting finds its session ended, and one
  // that arrives later does not find the session at all.
  expectExpired(waiting);
  EXPECT_EQ(probe_.destroyed, 1);
  // Still 1, so the refused call never got as far as Slow.
  EXPECT_EQ(probe_.entered, 1);
}

// Replaces the process clock before the fixture's session table exists.
struct ManualTime {
  // Declared before scoped, which is built from it. Members are constructed in this order and
  // destroyed in reverse.
  common::ManualClock clock;
  common::ScopedClock scoped{clock};
};

// The order of the bases matters: ManualTime is constructed first, so the session manager made by
// RestFixture already sees the manual clock, and it is destroyed last, after the manager has gone.
class ShortSessions : public ManualTime, public RestFixture {};

TEST_F(ShortSessions, IdleSessionExpires) {
  const auto id = answeredSessionId(send("GET", "/datasnap/rest/TEcho/Count"));
  ASSERT_TRUE(id);
  // After 19 idle minutes the session is still live, and the call restarts its 20 minutes. The
  // next step idles for exactly 20, which already counts as expired. Without the restart the
  // session would have ended one minute into that step.
  clock.advance(19min);
  EXPECT_EQ(send("GET", "/datasnap/rest/TEcho/Count?sid=" + *id).status, 200);
  clock.advance(20min);
  expectExpired(send("GET", "/datasnap/rest/TEcho/Count?sid=" + *id));
  EXPECT_EQ(probe_.destroyed, 1);
}

class SmallTable : public RestFixture {
 protected:
  SmallTable()
      : RestFixture(SessionLimits{std::chrono::minutes(20), 2, std::chrono::hours(1), 2}) {}

  http::Response from(const std::string& peer, const std::string& target) {
    http::Request req = makeRequest("GET", target);
    req.remoteAddress = peer;
    return send(req);
  }
};

// The table is full; the least recently used session that its client never
// named again ends for a new call, and its client recovers as from an
// expired session.
TEST_F(SmallTable, FullTableServesNewCallsAndTheEndedSessionRecovers) {
  const auto first = answeredSessionId(send("GET", "/datasnap/rest/TEcho/Count"));
  const auto second = answeredSessionId(send("GET", "/datasnap/rest/TEcho/Count"));
  ASSERT_TRUE(first && second);
  ASSERT_EQ(send("GET", "/datasnap/rest/TEcho/Count?sid=" + *second).status, 200);
  const http::Response fresh = send("GET", "/datasnap/rest/TEcho/Count");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(sessions_->count(), 2u);
  // The named one stays although the ended one was used after it.
  const http::Response named = send("GET", "/datasnap/rest/TEcho/Count?sid=" + *second);
  EXPECT_EQ(named.status, 200);
  EXPECT_EQ(body(named)["result"][0], 3);  // its third call
  expectExpired(send("GET", "/datasnap/rest/TEcho/Count?sid=" + *first));
  const auto recovered = answeredSessionId(send("GET", "/datasnap/rest/TEcho/Count"));
  ASSERT_TRUE(recovered);
  EXPECT_EQ(send("GET", "/datasnap/rest/TEcho/Count?sid=" + *recovered).status, 200);
  EXPECT_EQ(probe_.created - probe_.destroyed, 2);
}

TEST_F(SmallTable, SessionRunningASlowCallIsNeverEnded) {
  const auto slow = answeredSessionId(send("GET", "/datasnap/rest/TEcho/Count"));
  ASSERT_TRUE(slow);
  probe_.release = false;
  http::Response inFlight;
  std::thread caller([&] { inFlight = send("GET", "/datasnap/rest/TEcho/Slow?sid=" + *slow); });
  while (probe_.entered == 0) std::this_thread::yield();
  // Session-less calls fill the table again and again around it.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(send("GET", "/datasnap/rest/TEcho/Count").status, 200);
  probe_.release = true;
  caller.join();
  EXPECT_EQ(inFlight.status, 200);
  EXPECT_EQ(answeredSessionId(inFlight), slow);
  EXPECT_EQ(send("GET", "/datasnap/rest/TEcho/Count?sid=" + *slow).status, 200);
}

TEST_F(SmallTable, WithEverySessionInACallANewOneGets503) {
  probe_.release = false;
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([this] { send("GET", "/datasnap/rest/TEcho/Slow"); });
  }
  while (probe_.entered < 2) std::this_thread::yield();
  const http::Response res = send("GET", "/datasnap/rest/TEcho/Count");
  probe_.release = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(
      res.body,
      R"({"error":"The server cannot open a new session now: the session limit has been reached."})");
  EXPECT_EQ(sessions_->count(), 2u);
}

}  // namespace
}  // namespace trelvo::rest::test

namespace trelvo::rest::test {
namespace {

class Flood : public RestFixture {
 protected:
  static constexpr std::size_t kCap = 50;
  static constexpr std::size_t kShare = 10;
  Flood()
      : RestFixture(SessionLimits{std::chrono::minutes(20), kCap, std::chrono::hours(1), kShare}) {}

  http::Response from(const std::string& peer, const std::string& target) {
    http::Request req = makeRequest("GET", target);
    req.remoteAddress = peer;
    return send(req);
  }
};

// One peer calls without identifiers over and over; it only ever pushes out
// its own sessions, so another peer's sessions, named again or not, live on
// and its new calls are served.
TEST_F(Flood, OnePeersFloodNeverPushesOutAnotherPeersSessions) {
  std::vector<std::string> mine;
  for (std::size_t i = 0; i < kShare; ++i) {
    const auto id = answeredSessionId(from("10.0.0.2", "/datasnap/rest/TEcho/Count"));
    ASSERT_TRUE(id);
    mine.push_back(*id);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> served{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> flooders;
  for (int i = 0; i < 4; ++i) {
    flooders.emplace_back([&] {
      while (!stop) {
        (from("10.0.0.1", "/datasnap/rest/TEcho/Count").status == 200 ? served : failed)++;
      }
    });
  }
  while (served.load() < 500) std::this_thread::yield();
  for (const auto& id : mine) {
    const http::Response res = from("10.0.0.2", "/datasnap/rest/TEcho/Count?sid=" + id);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(answeredSessionId(res), id);
  }
  stop = true;
  for (auto& t : flooders) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(sessions_->count(), 2 * kShare);
  EXPECT_EQ(probe_.created - probe_.destroyed, static_cast<int>(2 * kShare));
}

}  // namespace
}  // namespace trelvo::rest::test
