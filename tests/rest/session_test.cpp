// The session table on its own: identifiers, expiry in the order of use,
// the sweeper, the session limit, ending one or every session, and the
// thread's current session.

#include "rest/session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "common/clock.h"

namespace trelvo::rest {
namespace {

using namespace std::chrono_literals;

// Counts destructions in a counter owned by the test, which makes the moment of release visible.
// The counter is held by reference and must outlive the instance.
class Tracked : public ServerObject {
 public:
  explicit Tracked(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
  ~Tracked() override { ++destroyed_; }

 private:
  std::atomic<int>& destroyed_;
};

// Tests drive time with a manual clock; the sweeper never runs on its own
// unless a test advances past its interval.
class ManualTime : public ::testing::Test {
 protected:
  static constexpr auto kLifetime = std::chrono::minutes(20);
  // Must precede scoped_, which is built from it. Tests create their manager inside the test body,
  // so it starts after the manual clock is installed and ends before the clock is removed.
  common::ManualClock clock_;
  common::ScopedClock scoped_{clock_};
};

// Set when an instance is destroyed: a real event to wait on.
class Signalling : public ServerObject {
 public:
  explicit Signalling(std::promise<void>& gone) : gone_(gone) {}
  // A promise accepts one value and throws on a second, so each promise can serve a single
  // instance.
  ~Signalling() override { gone_.set_value(); }

 private:
  std::promise<void>& gone_;
};

TEST(SessionId, Is128RandomBitsAsLowerHex) {
  // 32 hexadecimal digits of 4 bits each make the 128 bits. Uppercase letters do not match.
  const std::regex hex("^[0-9a-f]{32}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = newSessionId();
    EXPECT_TRUE(std::regex_match(id, hex)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// Identifiers are drawn from a batch of random bytes per thread: a child
// process must not hand out the ones its parent hands out next.
TEST(SessionId, AChildProcessDrawsOthersThanItsParent) {
  newSessionId();  // the batch holds bytes for the next identifiers now
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = newSessionId();
    const bool written = ::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  char buffer[32];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fds[0], buffer + got, sizeof buffer - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, sizeof buffer);
  EXPECT_NE(newSessionId(), std::string(buffer, sizeof buffer));
}

TEST(SessionManager, FindsLiveSessionsOnly) {
  SessionManager m;
  auto a = m.create();
  auto b = m.create();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id(), b->id());
  // Compares pointers: find returns the very session that create made, not a copy of it.
  EXPECT_EQ(m.find(a->id()), a);
  EXPECT_EQ(m.find("0123456789abcdef0123456789abcdef"), nullptr);
  EXPECT_EQ(m.find(""), nullptr);
  EXPECT_EQ(m.count(), 2u);
  const auto left = m.expiresInMs(*a);
  EXPECT_GT(left, 0);
  // The default lifetime of 20 minutes is 1,200,000 ms. The real clock runs here, so the test
  // gives a range.
  EXPECT_LE(left, 1'200'000);
}

TEST(SessionManager, InstanceIsTheLiveManager) {
  {
    SessionManager m;
    EXPECT_EQ(SessionManager::instance(), &m);
  }
  // Once the manager is destroyed the pointer goes back to null and does not dangle.
  EXPECT_EQ(SessionManager::instance(), nullptr);
}

using SessionExpiry = ManualTime;

TEST_F(SessionExpiry, ExpiredSessionIsNotFoundAndItsInstanceReleased) {
  SessionManager m(SessionLimits{kLifetime, 100, 1h});
  std::atomic<int> destroyed{0};
  auto s = m.create();
  const std::string id = s->id();
  s->setInstance("C", std::make_unique<Tracked>(destroyed));
  // Drops the test's own reference. While it is held, ending the session would not destroy the
  // instance, and the counter would stay at 0.
  s.reset();
  clock_.advance(kLifetime - 1ms);
  EXPECT_EQ(m.expiresInMs(*m.find(id)), 1'200'000);  // found, and pushed back
  // One full lifetime without use already counts as expired. The clock has moved just under 40
  // minutes in total, less than the one-hour sweep interval, so it is find that ends the session
  // and releases the instance.
  clock_.advance(kLifetime);
  EXPECT_EQ(m.find(id), nullptr);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(m.count(), 0u);
}

TEST_F(SessionExpiry, UseKeepsSessionAlive) {
  SessionManager m(SessionLimits{kLifetime, 100, 1h});
  auto s = m.create();
  // Eight steps of 15 minutes make two hours, six times the lifetime, but no single gap reaches 20
  // minutes.
  for (int i = 0; i < 8; ++i) {
    clock_.advance(15min);
    ASSERT_EQ(m.find(s->id()), s) << "use " << i;
  }
  clock_.advance(5min);
  // 20 minutes less the 5 that have passed since the last find leave 15, or 900,000 ms.
  EXPECT_EQ(m.expiresInMs(*s), 900'000);
}

TEST_F(SessionExpiry, SweepEndsIdleExpiredSessionsButNotOneInACall) {
  SessionManager m(SessionLimits{kLifetime, 100, 1h});
  auto busy = m.create();
  m.create();
  m.create();
  // Holding the call mutex is what marks a session as being in a call.
  std::lock_guard inCall(busy->callMutex());
  clock_.advance(kLifetime);
  // All three sessions are 20 minutes idle, but the sweep ends and counts only the two whose mutex
  // is free.
  EXPECT_EQ(m.sweepExpired(), 2u);
  EXPECT_EQ(m.count(), 1u);
  EXPECT_FALSE(busy->terminated());
  EXPECT_EQ(m.find(busy->id()), busy);
}

// In minutes: first is created at 0, second at 1 and third at 2, first is touched at 3, and the
// first sweep runs at 21.
TEST_F(SessionExpiry, SessionsExpireInTheOrderOfTheirLastUse) {
  SessionManager m(SessionLimits{kLifetime, 100, 1h});
  auto first = m.create();
  clock_.advance(1min);
  auto second = m.create();
  clock_.advance(1min);
  auto third = m.create();
  clock_.advance(1min);
  m.touch(*first);  // now the most recently used
  clock_.advance(kLifetime - 2min);
  // second and third are 20 and 19 minutes idle; first 18.
  EXPECT_EQ(m.sweepExpired(), 1u);
  EXPECT_TRUE(second->terminated());
  EXPECT_FALSE(third->terminated());
  // At minute 22 third reaches 20 idle minutes, while first, used at minute 3, stands at 19.
  clock_.advance(1min);
  EXPECT_EQ(m.sweepExpired(), 1u);
  EXPECT_TRUE(third->terminated());
  EXPECT_FALSE(first->terminated());
  EXPECT_EQ(m.count(), 1u);
}

TEST_F(SessionExpiry, BackgroundSweeperEndsExpiredSessions) {
  SessionManager m(SessionLimits{kLifetime, 100, 1min});
  std::promise<void> gone;
  // The shared pointer is a temporary, so after this statement the table alone keeps the session,
  // and ending it there destroys the instance.
  m.create()->setInstance("C", std::make_unique<Signalling>(gone));
  m.create();
  // The sweeper waits on the manual clock; advancing wakes it.
  while (clock_.waiters() == 0) std::this_thread::yield();
  // Passes both the one-minute sweep interval and the lifetime, so one wake-up finds both sessions
  // expired.
  clock_.advance(kLifetime + 1min);
  // The sweeper releases instances after leaving the table's lock.
  gone.get_future().wait();
  // Sessions leave the table before their instances are released, so once the promise is set the
  // count is already down to 0.
  EXPECT_EQ(m.count(), 0u);
}

TEST_F(SessionExpiry, FullTableEndsAnExpiredSessionBeforeALiveOne) {
  SessionManager m(SessionLimits{kLifetime, 2, 1h, 2});
  auto old = m.create();
  clock_.advance(1min);
  auto live = m.create();
  clock_.advance(kLifetime - 30s);  // old has expired, live has not
  ASSERT_NE(m.create(), nullptr);
  EXPECT_TRUE(old->terminated());
  EXPECT_FALSE(live->terminated());
  EXPECT_EQ(m.count(), 2u);
  EXPECT_EQ(m.evicted(), 0u);
}

// Three sessions a, b, c (created in that order) fill a table of three;
// a fourth is created. Which one ends depends on their use since.
struct EvictionRow {
  const char* name;
  const char* named;  // sessions found again by identifier, in this order
  const char* held;   // sessions with a call in progress
  char ended;         // the one ended for the new session; 0: none (refused)
};

class Eviction : public ManualTime, public ::testing::WithParamInterface<EvictionRow> {};

TEST_P(Eviction, EndsTheLeastRecentlyUsedNeverNamedSessionNotInACall) {
  const EvictionRow& row = GetParam();
  SessionManager m(SessionLimits{kLifetime, 3, 1h, 3});
  std::map<char, std::shared_ptr<Session>> s;
  for (char c : std::string("abc")) {
    s[c] = m.create();
    clock_.advance(1s);
  }
  for (const char* c = row.named; *c; ++c) {
    ASSERT_EQ(m.find(s[*c]->id()), s[*c]);
    clock_.advance(1s);
  }
  std::vector<std::unique_lock<CallMutex>> calls;
  for (const char* c = row.held; *c; ++c) calls.emplace_back(s[*c]->callMutex());
  const auto fresh = m.create();
  EXPECT_EQ(fresh != nullptr, row.ended != 0);
  for (auto& [c, session] : s) EXPECT_EQ(session->terminated(), c == row.ended) << c;
  EXPECT_EQ(m.count(), 3u);
  EXPECT_EQ(m.evicted(), row.ended != 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    FullTable, Eviction,
    ::testing::Values(EvictionRow{"OldestGoesFirst", "", "", 'a'},
                      EvictionRow{"NeverNamedGoesBeforeAnOlderNamedOne", "a", "", 'b'},
                      EvictionRow{"AllNamedOldestUseGoes", "cab", "", 'c'},
                      EvictionRow{"SessionInACallIsSteppedOver", "", "a", 'b'},
                      EvictionRow{"NeverNamedInACallLetsANamedOneGo", "c", "ab", 'c'},
                      EvictionRow{"OldestNamedGoesWhenTheNeverNamedAreInCalls", "ba", "c", 'b'},
                      EvictionRow{"AllInACallRefusesTheNewSession", "", "abc", 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SessionExpiry, AFullTableOfSessionsInCallsRefusesWithoutEndingAny) {
  SessionManager m(SessionLimits{kLifetime, 1000, 1h, 1000});
  std::vector<SessionCall> calls;
  for (int i = 0; i < 1000; ++i) calls.push_back(m.openForCall("10.0.0.1"));
  clock_.advance(kLifetime - 1ms);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(m.create("10.0.0.2"), nullptr);
  EXPECT_EQ(m.count(), 1000u);
  for (const auto& s : calls) EXPECT_FALSE(s->terminated());
}

TEST_F(SessionExpiry, SessionHeldForACallIsNeverEndedToMakeRoom) {
  SessionManager m(SessionLimits{kLifetime, 2, 1h, 2});
  SessionCall held = m.openForCall("10.0.0.1");
  ASSERT_TRUE(held);
  const std::string id = held->id();
  for (int i = 0; i < 10; ++i) ASSERT_NE(m.create("10.0.0.1"), nullptr);
  EXPECT_FALSE(held->terminated());
  held.release();
  // Released, it is the most recently used: the next new one ends another.
  ASSERT_NE(m.create("10.0.0.1"), nullptr);
  EXPECT_NE(m.find(id), nullptr);
}

TEST_F(SessionExpiry, APeerAtItsShareEndsOnlyItsOwnSessions) {
  SessionManager m(SessionLimits{kLifetime, 100, 1h, 10});
  std::vector<std::shared_ptr<Session>> others;
  for (int i = 0; i < 5; ++i) others.push_back(m.create("10.0.0.2"));
  clock_.advance(1s);
  std::vector<std::shared_ptr<Session>> flood;
  for (int i = 0; i < 1000; ++i) {
    flood.push_back(m.create("10.0.0.1"));
    ASSERT_NE(flood.back(), nullptr) << i;
  }
  EXPECT_EQ(m.count(), 15u);  // the flooding peer holds its share of 10
  for (const auto& s : others) EXPECT_FALSE(s->terminated());
  for (std::size_t i = 0; i < flood.size(); ++i) EXPECT_EQ(flood[i]->terminated(), i < 990) << i;
}

TEST_F(SessionExpiry, FullTableMakesRoomWithTheOldestOfAnyPeer) {
  SessionManager m(SessionLimits{kLifetime, 4, 1h, 3});
  auto a1 = m.create("10.0.0.1");
  auto b1 = m.create("10.0.0.2");
  auto a2 = m.create("10.0.0.1");
  auto b2 = m.create("10.0.0.2");
  ASSERT_NE(m.create("10.0.0.3"), nullptr);
  EXPECT_TRUE(a1->terminated());
  EXPECT_FALSE(b1->terminated() || a2->terminated() || b2->terminated());
}

TEST(SessionLimits, PerPeerShareIsATenthOfTheTableUnlessSet) {
  EXPECT_EQ(peerSessionCap(SessionLimits{}), 10'000u);
  EXPECT_EQ(peerSessionCap(SessionLimits{std::chrono::minutes(20), 5, 1h, 0}), 1u);
  EXPECT_EQ(peerSessionCap(SessionLimits{std::chrono::minutes(20), 100, 1h, 40}), 40u);
}

TEST(SessionManager, DiscardEndsTheSessionAtOnce) {
  SessionManager m;
  std::atomic<int> destroyed{0};
  auto s = m.create();
  s->setInstance("C", std::make_unique<Tracked>(destroyed));
  auto other = m.create();
  m.discard(*s);
  EXPECT_TRUE(s->terminated());
  EXPECT_EQ(m.find(s->id()), nullptr);
  EXPECT_EQ(m.find(other->id()), other);
  m.discard(*s);  // already ended: nothing
  EXPECT_EQ(m.count(), 1u);
  // The session left the table at discard, but this reference kept the instance alive. Releasing
  // it brings the counter to 1.
  s.reset();
  EXPECT_EQ(destroyed, 1);
}

// Under the default limits a table holds a hundred thousand sessions, ten
// peers at their share of a tenth each, before a new peer's session makes
// room by ending the least recently used one.
TEST_F(SessionExpiry, TheDefaultTableHoldsTenPeersAtTheirShareBeforeEndingTheOldest) {
  SessionManager m;
  const auto oldest = m.create("10.0.0.0");
  std::size_t created = 1;
  for (int peer = 0; peer < 10; ++peer) {
    const std::string address = "10.0.0." + std::to_string(peer);
    for (int i = peer == 0 ? 1 : 0; i < 10'000; ++i) created += m.create(address) != nullptr;
  }
  EXPECT_EQ(created, 100'000u);
  EXPECT_EQ(m.count(), 100'000u);
  EXPECT_EQ(m.evicted(), 0u);
  EXPECT_FALSE(oldest->terminated());
  ASSERT_NE(m.create("10.0.1.1"), nullptr);
  EXPECT_TRUE(oldest->terminated());
  EXPECT_EQ(m.count(), 100'000u);
  EXPECT_EQ(m.evicted(), 1u);
}

TEST(SessionManager, TerminateAllEndsEverySessionAndKeepsHeldOnesUsable) {
  SessionManager m;
  std::atomic<int> destroyed{0};
  auto held = m.create();
  held->setInstance("C", std::make_unique<Tracked>(destroyed));
  m.create()->setInstance("C", std::make_unique<Tracked>(destroyed));
  m.terminateAll();
  EXPECT_EQ(m.count(), 0u);
  EXPECT_EQ(destroyed, 1);  // the idle one; the held one lives until released
  EXPECT_TRUE(held->terminated());
  // Termination takes the session out of the table without emptying it, so a call that still holds
  // it can go on using its instance.
  EXPECT_NE(held->instance("C"), nullptr);
  EXPECT_EQ(m.find(held->id()), nullptr);
  held.reset();
  EXPECT_EQ(destroyed, 2);
}

TEST(SessionManager, DestructionEndsEverySession) {
  // Declared outside the block, as the instance's destructor still writes to it while the manager
  // is being destroyed.
  std::atomic<int> destroyed{0};
  {
    SessionManager m;
    m.create()->setInstance("C", std::make_unique<Tracked>(destroyed));
  }
  EXPECT_EQ(destroyed, 1);
}

// Entries shared by several stores: a change to one store is its own, and
// shared entries put onto a store that holds some replace and add.
TEST(Session, SharedEntriesStayOneStoresChanges) {
  const auto shared = std::make_shared<const SessionData>(
      std::initializer_list<std::pair<std::string_view, std::string_view>>{{"database", "erp"},
                                                                           {"password", "p"}});
  Session a("a");
  Session b("b");
  a.put(shared);
  b.put(shared);
  a.put("password", "changed");
  EXPECT_EQ(a.get("password"), "changed");
  EXPECT_EQ(b.get("password"), "p");
  EXPECT_EQ(b.get("database"), "erp");
  Session c("c");
  c.put("password", "old");
  c.put("extra", "kept");
  c.put(shared);
  EXPECT_EQ(c.get("password"), "p");
  EXPECT_EQ(c.get("database"), "erp");
  EXPECT_EQ(c.get("extra"), "kept");
  using Entries = std::initializer_list<std::pair<std::string_view, std::string_view>>;
  EXPECT_THROW(SessionData(Entries{{"x", std::string_view("a\0b", 3)}}), std::invalid_argument);
}

TEST(Session, DataStoreAndInstances) {
  Session s("id");
  EXPECT_EQ(s.get("database"), std::nullopt);
  s.put("database", "erp");
  s.put("username", "");
  s.put("database", "a longer name of the database");
  s.put("password", "p");
  EXPECT_EQ(s.get("database"), "a longer name of the database");
  EXPECT_EQ(s.get("username"), "");
  EXPECT_EQ(s.get("password"), "p");
  EXPECT_EQ(s.get("data"), std::nullopt);
  EXPECT_THROW(s.put("x", std::string("a\0b", 3)), std::invalid_argument);
  EXPECT_EQ(s.instance("C"), nullptr);
  std::atomic<int> destroyed{0};
  s.setInstance("C", std::make_unique<Tracked>(destroyed));
  EXPECT_NE(s.instance("C"), nullptr);
  s.setInstance("C", std::make_unique<Tracked>(destroyed));
  EXPECT_EQ(destroyed, 1);
  s.setInstance("D", std::make_unique<Tracked>(destroyed));
  EXPECT_NE(s.instance("D"), s.instance("C"));
  EXPECT_NE(s.instance("D"), nullptr);
  EXPECT_EQ(s.instance("E"), nullptr);
}

TEST(SessionScope, BindsTheSessionToThisThreadOnly) {
  Session outer("outer");
  Session inner("inner");
  EXPECT_EQ(currentSession(), nullptr);
  {
    SessionScope a(&outer);
    EXPECT_EQ(currentSession(), &outer);
    {
      SessionScope b(&inner);
      EXPECT_EQ(currentSession(), &inner);
      // Starts out non-null, so a null result can only come from what the other thread read.
      Session* seenElsewhere = &outer;
      std::thread([&] { seenElsewhere = currentSession(); }).join();
      EXPECT_EQ(seenElsewhere, nullptr);
    }
    // Leaving the inner scope restores the session that was bound before it, not null.
    EXPECT_EQ(currentSession(), &outer);
  }
  EXPECT_EQ(currentSession(), nullptr);
}

}  // namespace
}  // namespace trelvo::rest
