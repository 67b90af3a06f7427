#include "common/keyed_mutex.h"

#include <algorithm>

namespace trelvo::common {

KeyedMutex::Lock::Lock(KeyedMutex& owner, std::vector<std::string> keys)
    : owner_(owner), keys_(std::move(keys)) {
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  std::size_t taken = 0;
  try {
    for (; taken < keys_.size(); ++taken) owner_.acquire(keys_[taken]);
  } catch (...) {
    while (taken > 0) owner_.release(keys_[--taken]);
    throw;
  }
}

KeyedMutex::Lock::~Lock() {
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) owner_.release(*it);
}

std::size_t KeyedMutex::entries() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t KeyedMutex::users(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.users;
}

void KeyedMutex::acquire(const std::string& key) {
  std::unique_lock lock(mutex_);
  Entry& entry = entries_[key];
  ++entry.users;
  // One condition for every key: a release wakes all waiters, and only the
  // ones of that key go on. Holders are few and short, so this stays cheap.
  released_.wait(lock, [&entry] { return !entry.held; });
  entry.held = true;
}

void KeyedMutex::release(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    it->second.held = false;
    if (--it->second.users == 0) entries_.erase(it);
  }
  released_.notify_all();
}

}  // namespace trelvo::common
