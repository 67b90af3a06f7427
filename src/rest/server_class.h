#pragma once
// Server classes exposed over REST: a class has a name, a life cycle, a
// factory for its instances and a table of operations.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/metrics.h"

namespace trelvo::rest {

using Json = common::Json;

// Base of every service instance the REST layer creates.
class ServerObject {
 public:
  virtual ~ServerObject() = default;
};

enum class ParamKind { Text, JsonObject, JsonValue };

struct MethodParam {
  std::string name;
  ParamKind kind = ParamKind::Text;
};

// Arguments arrive as JSON values: a path segment is a JSON string, the
// segment "null" and a missing argument are JSON null, a body is parsed JSON.
// An operation returns its result value or throws std::exception; the
// exception's what() becomes the "error" envelope.
using Invoker = std::function<Json(ServerObject& self, const std::vector<Json>& args)>;

// The figures of one operation's calls, looked up once when its class is
// registered: building labels and searching the registry on every call
// cost more than the counting. They live as long as the process.
struct OperationFigures {
  common::MetricHistogram* duration = nullptr;
  common::MetricCounter* succeeded = nullptr;
  common::MetricCounter* failed = nullptr;
};

struct ServerMethod {
  std::string name;  // full name, prefix included ("updatePedido")
  std::vector<MethodParam> params;
  Invoker invoke;
};

enum class LifeCycle { Session, Invocation, Server };

struct ServerClass {
  std::string name;  // "TTIntegracao"
  LifeCycle lifeCycle = LifeCycle::Session;
  // Creates an instance; throwing fails the call with the error's message.
  std::function<std::unique_ptr<ServerObject>()> create;
  std::vector<ServerMethod> methods;
  // One per method, in the same order; set by DSServer::registerClass.
  std::vector<OperationFigures> figures;

  // Look-up ignores letter case, as the method list does.
  const ServerMethod* find(std::string_view method) const;
  // The method named prefix + base (a verb's prefix and the path's name),
  // without building the name.
  const ServerMethod* find(std::string_view prefix, std::string_view base) const;
  // The figures of one of the class's methods; none (null pointers) before
  // the class is registered.
  OperationFigures figuresOf(const ServerMethod& method) const;
};

// The one instance of a class with the Server life cycle, created on first
// use; calls on it run one at a time.
struct ServerInstanceSlot {
  std::mutex mutex;
  std::unique_ptr<ServerObject> object;
};

// The server-method dispatcher: the registry of exposed classes, which
// lives as long as the server container.
//
// Classes are registered at start-up, before requests are served; look-ups
// from request threads then only read the table.
class DSServer {
 public:
  void registerClass(ServerClass cls);
  // Look-up ignores letter case.
  const ServerClass* findClass(std::string_view name) const;
  // The shared instance slot of a class with the Server life cycle.
  ServerInstanceSlot& serverSlot(const std::string& className);
  const std::vector<ServerClass>& classes() const { return classes_; }

 private:
  struct ServerSlots {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<ServerInstanceSlot>> slots;
  };

  std::vector<ServerClass> classes_;
  std::shared_ptr<ServerSlots> serverSlots_ = std::make_shared<ServerSlots>();
};

}  // namespace trelvo::rest
