#include "rest/server_class.h"

#include <algorithm>

#include "http/message.h"

namespace trelvo::rest {

namespace {

// Callers mostly spell a name as it was registered: the exact compare
// settles those before the letter-case one.
bool sameName(std::string_view registered, std::string_view given) {
  return registered.size() == given.size() &&
         (registered == given || http::iequals(registered, given));
}

}  // namespace

const ServerMethod* ServerClass::find(std::string_view method) const {
  return find({}, method);
}

const ServerMethod* ServerClass::find(std::string_view prefix, std::string_view base) const {
  for (const ServerMethod& m : methods) {
    const std::string_view full = m.name;
    if (full.size() == prefix.size() + base.size() &&
        sameName(full.substr(0, prefix.size()), prefix) &&
        sameName(full.substr(prefix.size()), base)) {
      return &m;
    }
  }
  return nullptr;
}

namespace {

OperationFigures operationFigures(const std::string& cls, const std::string& method) {
  const std::string operation = common::metricLabel("operation", cls + "." + method);
  common::Metrics& m = common::metrics();
  return OperationFigures{
      &m.histogram("trelvo_rest_call_duration_seconds", "Duration of REST operations.", operation),
      &m.counter("trelvo_rest_calls_total", "REST operations by outcome.",
                 operation + "," + common::metricLabel("outcome", "ok")),
      &m.counter("trelvo_rest_calls_total", "REST operations by outcome.",
                 operation + "," + common::metricLabel("outcome", "error"))};
}

}  // namespace

OperationFigures ServerClass::figuresOf(const ServerMethod& method) const {
  const auto at = static_cast<std::size_t>(&method - methods.data());
  return at < figures.size() ? figures[at] : OperationFigures{};
}

void DSServer::registerClass(ServerClass cls) {
  // Only registered names become labels, so callers cannot grow the figures.
  cls.figures.clear();
  for (const ServerMethod& m : cls.methods)
    cls.figures.push_back(operationFigures(cls.name, m.name));
  auto it = std::find_if(classes_.begin(), classes_.end(),
                         [&](const ServerClass& c) { return http::iequals(c.name, cls.name); });
  // Registering a name again replaces the earlier class.
  if (it != classes_.end()) {
    *it = std::move(cls);
  } else {
    classes_.push_back(std::move(cls));
  }
}

const ServerClass* DSServer::findClass(std::string_view name) const {
  auto it = std::find_if(classes_.begin(), classes_.end(),
                         [&](const ServerClass& c) { return sameName(c.name, name); });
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
