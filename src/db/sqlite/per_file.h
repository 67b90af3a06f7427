#pragma once
// One shared object per database file of the process (by SQLite's full name
// of the file), alive while a connection to the file holds it.

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace trelvo::db::sqlite {

template <class T>
std::shared_ptr<T> sharedPerFile(const std::string& path) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::weak_ptr<T>> objects;
  std::lock_guard lock(mutex);
  std::weak_ptr<T>& slot = objects[path];
  std::shared_ptr<T> object = slot.lock();
  if (!object) {
    if constexpr (std::is_constructible_v<T, const std::string&>) {
      object = std::make_shared<T>(path);
    } else {
      object = std::make_shared<T>();
    }
    slot = object;
  }
  // Forget files nobody has open any more, so the table does not grow.
  if (objects.size() > 64) std::erase_if(objects, [](const auto& e) { return e.second.expired(); });
  return object;
}

}  // namespace trelvo::db::sqlite
