// The session table on its own: identifiers, expiry, the sweeper, the
// session limit, ending every session, and the thread's current session.

#include "rest/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace trelvo::rest {
namespace {

using namespace std::chrono_literals;

class Tracked : public ServerObject {
 public:
  explicit Tracked(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
  ~Tracked() override { ++destroyed_; }

 private:
  std::atomic<int>& destroyed_;
};

// Waits, bounded, for a condition that a background thread brings about.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 1000 && !pred(); ++i) std::this_thread::sleep_for(5ms);
  return pred();
}

TEST(SessionId, Is128RandomBitsAsLowerHex) {
  const std::regex hex("^[0-9a-f]{32}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = newSessionId();
    EXPECT_TRUE(std::regex_match(id, hex)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(SessionManager, FindsLiveSessionsOnly) {
  SessionManager m;
  auto a = m.create();
  auto b = m.create();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id(), b->id());
  EXPECT_EQ(m.find(a->id()), a);
  EXPECT_EQ(m.find("0123456789abcdef0123456789abcdef"), nullptr);
  EXPECT_EQ(m.find(""), nullptr);
  EXPECT_EQ(m.count(), 2u);
  const auto left = m.expiresInMs(*a);
  EXPECT_GT(left, 0);
  EXPECT_LE(left, 1'200'000);
}

TEST(SessionManager, InstanceIsTheLiveManager) {
  {
    SessionManager m;
    EXPECT_EQ(SessionManager::instance(), &m);
  }
  EXPECT_EQ(SessionManager::instance(), nullptr);
}

TEST(SessionManager, ExpiredSessionIsNotFoundAndItsInstanceReleased) {
  SessionManager m(SessionLimits{20ms, 100, 1h});
  std::atomic<int> destroyed{0};
  auto s = m.create();
  const std::string id = s->id();
  s->setInstance("C", std::make_unique<Tracked>(destroyed));
  s.reset();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(m.find(id), nullptr);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(m.count(), 0u);
}

TEST(SessionManager, UseKeepsSessionAlive) {
  SessionManager m(SessionLimits{300ms, 100, 1h});
  auto s = m.create();
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(60ms);
    ASSERT_EQ(m.find(s->id()), s) << "use " << i;
  }
}

TEST(SessionManager, SweepEndsIdleExpiredSessionsButNotOneInACall) {
  SessionManager m(SessionLimits{20ms, 100, 1h});
  auto busy = m.create();
  m.create();
  m.create();
  std::lock_guard inCall(busy->callMutex());
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(m.sweepExpired(), 2u);
  EXPECT_EQ(m.count(), 1u);
  EXPECT_FALSE(busy->terminated());
  EXPECT_EQ(m.find(busy->id()), busy);
}

TEST(SessionManager, BackgroundSweeperEndsExpiredSessions) {
  SessionManager m(SessionLimits{10ms, 100, 10ms});
  std::atomic<int> destroyed{0};
  m.create()->setInstance("C", std::make_unique<Tracked>(destroyed));
  m.create();
  EXPECT_TRUE(eventually([&] { return m.count() == 0; }));
  // The sweeper releases instances after leaving the table's lock.
  EXPECT_TRUE(eventually([&] { return destroyed == 1; }));
}

TEST(SessionManager, RefusesBeyondMaxSessionsUntilOneExpires) {
  SessionManager m(SessionLimits{100ms, 2, 1h});
  ASSERT_TRUE(m.create());
  ASSERT_TRUE(m.create());
  EXPECT_EQ(m.create(), nullptr);
  EXPECT_EQ(m.count(), 2u);
  std::this_thread::sleep_for(150ms);
  EXPECT_NE(m.create(), nullptr);
  EXPECT_EQ(m.count(), 1u);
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
  EXPECT_NE(held->instance("C"), nullptr);
  EXPECT_EQ(m.find(held->id()), nullptr);
  held.reset();
  EXPECT_EQ(destroyed, 2);
}

TEST(SessionManager, DestructionEndsEverySession) {
  std::atomic<int> destroyed{0};
  {
    SessionManager m;
    m.create()->setInstance("C", std::make_unique<Tracked>(destroyed));
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(Session, DataStoreAndInstances) {
  Session s("id");
  EXPECT_EQ(s.get("database"), std::nullopt);
  s.put("database", "erp");
  s.put("database", "erp2");
  EXPECT_EQ(s.get("database"), "erp2");
  EXPECT_EQ(s.instance("C"), nullptr);
  std::atomic<int> destroyed{0};
  s.setInstance("C", std::make_unique<Tracked>(destroyed));
  EXPECT_NE(s.instance("C"), nullptr);
  s.setInstance("C", std::make_unique<Tracked>(destroyed));
  EXPECT_EQ(destroyed, 1);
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
      Session* seenElsewhere = &outer;
      std::thread([&] { seenElsewhere = currentSession(); }).join();
      EXPECT_EQ(seenElsewhere, nullptr);
    }
    EXPECT_EQ(currentSession(), &outer);
  }
  EXPECT_EQ(currentSession(), nullptr);
}

}  // namespace
}  // namespace trelvo::rest
