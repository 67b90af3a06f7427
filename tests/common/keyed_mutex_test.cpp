// Mutual exclusion by key: one key at a time, other keys free, entries gone
// once unused.

#include "common/keyed_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace trelvo::common {
namespace {

TEST(KeyedMutex, ASecondHolderOfTheSameKeyWaitsUntilTheFirstLetsGo) {
  KeyedMutex locks;
  std::atomic<bool> tomou{false};
  std::thread segundo;
  {
    KeyedMutex::Lock primeiro(locks, {"PED-1"});
    segundo = std::thread([&] {
      KeyedMutex::Lock lock(locks, {"PED-1"});
      tomou = true;
    });
    // Wait for the real event: the second holder is queued on the key.
    while (locks.users("PED-1") < 2) std::this_thread::yield();
    EXPECT_FALSE(tomou.load());
  }
  segundo.join();
  EXPECT_TRUE(tomou.load());
  EXPECT_EQ(locks.entries(), 0u);
}

TEST(KeyedMutex, OtherKeysNeverWait) {
  KeyedMutex locks;
  KeyedMutex::Lock primeiro(locks, {"1001"});
  std::thread outro([&] { KeyedMutex::Lock lock(locks, {"1003", "1005"}); });
  outro.join();  // would hang if "1003" waited on "1001"
  EXPECT_EQ(locks.entries(), 1u);
}

TEST(KeyedMutex, OverlappingKeySetsInAnyOrderDoNotDeadlock) {
  KeyedMutex locks;
  std::thread a([&] {
    for (int i = 0; i < 2000; ++i) KeyedMutex::Lock lock(locks, {"x", "y"});
  });
  std::thread b([&] {
    for (int i = 0; i < 2000; ++i) KeyedMutex::Lock lock(locks, {"y", "x", "y"});
  });
  a.join();
  b.join();
  EXPECT_EQ(locks.entries(), 0u);
}

}  // namespace
}  // namespace trelvo::common
