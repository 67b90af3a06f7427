#include "rest/rest_dispatcher.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "common/json_body.h"
#include "common/metrics.h"
#include "common/text.h"

namespace trelvo::rest {

namespace {

constexpr std::string_view kPrefix = "/datasnap";
constexpr std::string_view kSessionItem = "dssession=";

// The "dssession=" item of one Pragma value ("no-cache, dssession=abc").
std::string pragmaSessionId(std::string_view value) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    const auto item = common::trim(value.substr(0, comma), common::kSpacesAndTabs);
    // The size test skips a bare "dssession=", and the "=" in the compared text keeps
    // "dssessionexpires=5" from matching.
    if (item.size() > kSessionItem.size() &&
        http::iequals(item.substr(0, kSessionItem.size()), kSessionItem)) {
      return std::string(common::trim(item.substr(kSessionItem.size()), common::kSpacesAndTabs));
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return {};
}

std::string exceptionText(std::exception_ptr error) {
  try {
    // An exception_ptr gives no direct access to its object, so it is rethrown to reach what();
    // objects not derived from std::exception get the fixed text.
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// The one-member envelope {"<member>":"<text>"}, written as its object
// would dump.
void writeEnvelope(http::Response& res, int status, std::string_view member,
                   std::string_view text) {
  res.status = status;
  res.headers.set("Content-Type", "application/json");
  res.body.clear();
  res.body.reserve(member.size() + text.size() + 8);
  res.body.push_back('{');
  common::appendJsonString(res.body, member);
  res.body.push_back(':');
  common::appendJsonString(res.body, text);
  res.body.push_back('}');
}

void writeError(http::Response& res, int status, std::string_view text) {
  writeEnvelope(res, status, "error", text);
}

// The text {"result":[value]} as the object would dump, without building it.
void writeResult(http::Response& res, int status, const Json& value) {
  res.status = status;
  res.headers.set("Content-Type", "application/json");
  res.body.assign("{\"result\":[");
  common::appendJson(res.body, value);
  res.body.append("]}");
}

}  // namespace

std::string requestSessionId(const http::Request& req) {
  std::string id;
  if (req.queryParam("sid", id) && !id.empty()) return id;
  if (req.queryParam("SESSIONID", id) && !id.empty()) return id;
  for (const auto& [name, value] : req.headers.fields()) {
    if (!http::iequals(name, "Pragma")) continue;
    id = pragmaSessionId(value);
    if (!id.empty()) return id;
  }
  return {};
}

namespace {

// Counts a call of a registered operation by its outcome and times it.
class CallFigures {
 public:
  explicit CallFigures(OperationFigures figures)
      : figures_(figures), start_(std::chrono::steady_clock::now()) {}
  ~CallFigures() {
    if (!figures_.duration) return;  // a method its class never registered
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
    figures_.duration->observe(took.count());
    (ok_ ? figures_.succeeded : figures_.failed)->add();
  }
  CallFigures(const CallFigures&) = delete;
  CallFigures& operator=(const CallFigures&) = delete;
  void succeeded() { ok_ = true; }

 private:
  OperationFigures figures_;
  std::chrono::steady_clock::time_point start_;
  bool ok_ = false;
};

}  // namespace

void RestDispatcher::writeOutcome(http::Response& res, const Outcome& outcome) {
  if (outcome.isResult) {
    writeResult(res, outcome.status, outcome.result);
  } else {
    writeError(res, outcome.status, outcome.error);
  }
}

RestDispatcher::Outcome RestDispatcher::failure(int status, std::string text) {
  return {status, nullptr, std::move(text), false};
}

RestDispatcher::RestDispatcher(DSServer& server, SessionManager& sessions)
    : server_(server), sessions_(sessions) {}

bool RestDispatcher::matches(const http::Request& req) const {
  // This compares a bare prefix: "/datasnapx" also matches and then gets 404 from serve(), because
  // parseCallPath() compares whole segments.
  return std::string_view(req.path).starts_with(kPrefix);
}

void RestDispatcher::handle(const http::Request& req, http::Response& res) {
  // Nothing escapes to the listener: a failure outside the operation (no
  // memory, no random source) still answers with the error envelope.
  try {
    serve(req, res);
  } catch (...) {
    res = http::Response{};
    writeError(res, 500, exceptionText(std::current_exception()));
  }
}

void RestDispatcher::serve(const http::Request& req, http::Response& res) {
  const CallPath path = parseCallPath(req.path);
  if (path.shape == PathShape::NotRest) {
    writeError(res, 404, "Resource not found");
    return;
  }

  // The session is held for the call: it is never ended to make room
  // while the call waits for its turn or runs.
  const std::string id = requestSessionId(req);
  const bool opensSession = id.empty();
  SessionCall session =
      opensSession ? sessions_.openForCall(req.remoteAddress) : sessions_.findForCall(id);
  if (opensSession && !session) {
    // Only when every session that could make room is in a call.
    writeError(res, 503, kTooManySessionsText);
    return;
  }

  std::unique_lock<CallMutex> callLock;
  if (session) callLock = std::unique_lock(session->callMutex());
  // A session ended while this call waited for its turn counts as expired.
  if (!session || session->terminated()) {
    writeEnvelope(res, 403, "SessionExpired", kSessionExpiredText);
    res.reason = std::string(kSessionExpiredReason);
    return;
  }

  Outcome outcome = [&] {
    SessionScope scope(&*session);
    return call(req, path, *session);
  }();
  // The next call of the session may start while this answer is written.
  callLock = {};
  if (opensSession && outcome.status >= 400) {
    // A failed call keeps nothing: the session it opened ends with it.
    sessions_.discard(*session);
    writeOutcome(res, outcome);
    return;
  }
  static constexpr std::string_view kExpiresItem = ",dssessionexpires=";
  const std::string_view sid = session->idView();
  std::string pragma;
  pragma.reserve(kSessionItem.size() + sid.size() + kExpiresItem.size() + 20);
  pragma.append(kSessionItem).append(sid).append(kExpiresItem);
  // The identifier is read while the call still holds the session.
  const std::int64_t expiresIn = session.release();
  char digits[24];
  pragma.append(digits, std::to_chars(digits, digits + sizeof digits, expiresIn).ptr);
  writeOutcome(res, outcome);
  res.headers.set("Pragma", std::move(pragma));
}

RestDispatcher::Outcome RestDispatcher::call(const http::Request& req, const CallPath& path,
                                             Session& session) {
  if (path.shape != PathShape::Call) return failure(500, std::string(kInvalidRequestFormat));
  const auto verb = verbRule(req.method);
  if (!verb) return failure(501, "Request method " + req.method + " is not supported");

  const ServerClass* cls = server_.findClass(path.className);
  // The method list is keyed by class and method, so an unknown class is
  // reported like an unknown method.
  const ServerMethod* method = cls ? cls->find(verb->prefix, path.methodName) : nullptr;
  if (!method) {
    return failure(500,
                   methodNotFoundText(path.className, std::string(verb->prefix) + path.methodName));
  }
  return invoke(*cls, *method, req, path, verb->successStatus, session);
}

RestDispatcher::Outcome RestDispatcher::invoke(const ServerClass& cls, const ServerMethod& method,
                                               const http::Request& req, const CallPath& path,
                                               int successStatus, Session& session) {
  std::unique_ptr<ServerObject> perCall;
  std::unique_lock<std::mutex> sharedLock;
  ServerObject* self = nullptr;
  try {
    switch (cls.lifeCycle) {
      case LifeCycle::Session:
        self = session.instance(cls.name);
        if (!self) {
          std::unique_ptr<ServerObject> created = cls.create();
          self = created.get();
          session.setInstance(cls.name, std::move(created));
        }
        break;
      case LifeCycle::Invocation:
        perCall = cls.create();
        self = perCall.get();
        break;
      case LifeCycle::Server: {
        ServerInstanceSlot& slot = server_.serverSlot(cls.name);
        sharedLock = std::unique_lock(slot.mutex);
        if (!slot.object) slot.object = cls.create();
        self = slot.object.get();
        break;
      }
    }
  } catch (...) {
    // Nothing is kept: the next call that needs an instance tries again.
    return failure(500, exceptionText(std::current_exception()));
  }
  if (!self) return failure(500, "The instance of " + cls.name + " could not be created");

  std::vector<Json> args;
  std::string bindError;
  CallFigures figures(cls.figuresOf(method));
  if (!bindArguments(method, {path.args.data(), path.args.size()}, req.body, args, bindError))
    return failure(500, std::move(bindError));

  try {
    Json result = method.invoke(*self, args);
    figures.succeeded();
    return {successStatus, std::move(result), {}, true};
  } catch (...) {
    return failure(500, exceptionText(std::current_exception()));
  }
}

}  // namespace trelvo::rest
