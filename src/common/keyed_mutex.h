#pragma once
// Mutual exclusion by key: holders of the same key run one at a time,
// holders of different keys never wait for each other. An entry lives only
// while someone holds or waits for its key, so the table never grows with
// the keys seen.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace trelvo::common {

class KeyedMutex {
 public:
  KeyedMutex() = default;
  KeyedMutex(const KeyedMutex&) = delete;
  KeyedMutex& operator=(const KeyedMutex&) = delete;

  // Holds its keys until destroyed. Several keys are taken in sorted order
  // (duplicates once), so two holders of overlapping sets never deadlock.
  class Lock {
   public:
    Lock(KeyedMutex& owner, std::vector<std::string> keys);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    KeyedMutex& owner_;
    std::vector<std::string> keys_;
  };

  // Keys held or waited for now (tests: entries are freed when unused).
  std::size_t entries() const;
  // Holder and waiters of one key now.
  std::size_t users(const std::string& key) const;

 private:
  struct Entry {
    bool held = false;
    std::size_t users = 0;  // the holder and the waiters
  };

  void acquire(const std::string& key);
  void release(const std::string& key);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace trelvo::common
