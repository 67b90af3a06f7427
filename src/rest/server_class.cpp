/*
 * Implements the registry that turns the class and method names of a call into table entries, by
 * linear scans that ignore letter case, and hands out the slots holding shared instances.
 */
#include "rest/server_class.h"

#include <algorithm>

#include "http/message.h"

namespace trelvo::rest {

const ServerMethod* ServerClass::find(const std::string& method) const {
  auto it = std::find_if(methods.begin(), methods.end(),
                         [&](const ServerMethod& m) { return http::iequals(m.name, method); });
  return it == methods.end() ? nullptr : &*it;
}

void DSServer::registerClass(ServerClass cls) {
  // Replacing an entry or growing the vector can invalidate what findClass() returned earlier, so
  // registration must not overlap with calls.
  auto it = std::find_if(classes_.begin(), classes_.end(),
                         [&](const ServerClass& c) { return http::iequals(c.name, cls.name); });
  // Registering a name again replaces the earlier class.
  if (it != classes_.end()) {
    *it = std::move(cls);
  } else {
    classes_.push_back(std::move(cls));
  }
}

const ServerClass* DSServer::findClass(const std::string& name) const {
  auto it = std::find_if(classes_.begin(), classes_.end(),
                         [&](const ServerClass& c) { return http::iequals(c.name, name); });
  return it == classes_.end() ? nullptr : &*it;
}

ServerInstanceSlot& DSServer::serverSlot(const std::string& className) {
  std::lock_guard lock(serverSlots_->mutex);
  auto& slot = serverSlots_->slots[className];
  if (!slot) slot = std::make_unique<ServerInstanceSlot>();
  // Slots sit behind pointers and are not removed, so the reference stays valid after the lock is
  // released.
  return *slot;
}

}  // namespace trelvo::rest
