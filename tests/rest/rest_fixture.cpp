#include "rest/rest_fixture.h"

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "integration/ttintegracao.h"

namespace trelvo::rest::test {

namespace {

class Counted : public ServerObject {
 public:
  explicit Counted(Probe& probe) : probe_(probe) { ++probe_.created; }
  ~Counted() override { ++probe_.destroyed; }

  Probe& probe_;
  int calls = 0;
  std::string createdIn;  // session data seen while the instance was made
};

// The cast is unchecked. It holds because the classes whose methods use it have factories that
// make Counted objects; a new class using it must do the same.
Counted& self(ServerObject& obj) {
  return static_cast<Counted&>(obj);
}

ServerMethod op(std::string name, std::vector<std::string> params, Invoker invoke) {
  ServerMethod m;
  m.name = std::move(name);
  for (auto& p : params) m.params.push_back({std::move(p), ParamKind::JsonValue});
  m.invoke = std::move(invoke);
  return m;
}

// Does not return until probe.release is true, so a test that holds calls back has to set it
// before joining their threads.
Json slow(ServerObject& obj) {
  Probe& probe = self(obj).probe_;
  ++probe.entered;
  // Keeps the result of this increment; reading inside again could pick up another thread's
  // change.
  const int now = ++probe.inside;
  int seen = probe.maxInside.load();
  // Raises maxInside without losing a higher value. With now 2 and seen 1 it stores 2; if another
  // thread stored 3 first, the failed exchange loads 3 into seen and the loop ends.
  while (now > seen && !probe.maxInside.compare_exchange_weak(seen, now)) {
  }
  // Long enough for a second call of the same session to try to get in.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  while (!probe.release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  --probe.inside;
  return "slow";
}

}  // namespace

void registerTestClasses(DSServer& server, Probe& probe) {
  ServerClass echo;
  echo.name = "TEcho";
  echo.create = [&probe] {
    auto obj = std::make_unique<Counted>(probe);
    if (Session* s = currentSession()) {
      // Writing and reading back shows that session data already works while the instance is being
      // made. Without a current session createdIn stays empty.
      s->put("created", "yes");
      obj->createdIn = s->get("created").value_or("");
    }
    return obj;
  };
  echo.methods = {
      op("Echo", {"Value"}, [](ServerObject&, const std::vector<Json>& a) { return a.at(0); }),
      op("updateEcho", {"obj"}, [](ServerObject&, const std::vector<Json>& a) { return a.at(0); }),
      op("acceptEcho", {},
         [](ServerObject&, const std::vector<Json>&) { return Json("accepted"); }),
      op("cancelEcho", {},
         [](ServerObject&, const std::vector<Json>&) { return Json("cancelled"); }),
      op("Pair", {"a", "b"},
         [](ServerObject&, const std::vector<Json>& a) {
           return Json::array({a.at(0), a.at(1)});
         }),
      op("None", {}, [](ServerObject&, const std::vector<Json>&) { return Json(); }),
      op("Fail", {},
         [](ServerObject&, const std::vector<Json>&) -> Json {
           // The lambda has no return statement and would deduce void, so its Json result type is
           // spelled out.
           throw std::runtime_error("Cliente não encontrado!");
         }),
      op("Count", {},
         [](ServerObject& o, const std::vector<Json>&) { return Json(++self(o).calls); }),
      op("Store", {"name", "value"},
         [](ServerObject&, const std::vector<Json>& a) {
           // Both arguments have to be strings: a missing one is bound as null, and get then
           // throws before anything is stored.
           currentSession()->put(a.at(0).get<std::string>(), a.at(1).get<std::string>());
           return Json(true);
         }),
      op("Load", {"name"},
         [](ServerObject&, const std::vector<Json>& a) {
           auto v = currentSession()->get(a.at(0).get<std::string>());
           // An unknown name gives JSON null, which the caller can tell from a stored empty
           // string.
           return v ? Json(*v) : Json();
         }),
      op("Slow", {}, [](ServerObject& o, const std::vector<Json>&) { return slow(o); }),
      op("CreatedIn", {},
         [](ServerObject& o, const std::vector<Json>&) { return Json(self(o).createdIn); }),
  };
  server.registerClass(std::move(echo));

  ServerClass flaky;
  flaky.name = "TFlaky";
  flaky.create = [&probe]() -> std::unique_ptr<ServerObject> {
    if (probe.failCreates.load() > 0) {
      // With failCreates at 2, the first two creations throw and the third succeeds. A failed one
      // makes no Counted, so probe.created does not move.
      --probe.failCreates;
      throw std::runtime_error("ORA-12541: TNS:não há listener");
    }
    return std::make_unique<Counted>(probe);
  };
  flaky.methods = {
      op("Ping", {}, [](ServerObject&, const std::vector<Json>&) { return Json("pong"); })};
  server.registerClass(std::move(flaky));

  // The two classes differ only in name and life cycle, so any difference in their counts comes
  // from the life cycle.
  for (auto [name, cycle] :
       {std::pair{"TPerCall", LifeCycle::Invocation}, std::pair{"TShared", LifeCycle::Server}}) {
    ServerClass cls;
    cls.name = name;
    cls.lifeCycle = cycle;
    cls.create = [&probe] { return std::make_unique<Counted>(probe); };
    cls.methods = {op("Count", {}, [](ServerObject& o, const std::vector<Json>&) {
      return Json(++self(o).calls);
    })};
    server.registerClass(std::move(cls));
  }

  integration::registerTTIntegracao(server);
}

http::Request makeRequest(std::string method, const std::string& target, std::string body) {
  http::Request req;
  req.method = std::move(method);
  req.target = target;
  const auto q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) req.query = target.substr(q + 1);
  req.body = std::move(body);
  req.remoteAddress = "127.0.0.1";
  return req;
}

std::optional<std::string> answeredSessionId(const http::Response& res) {
  static const std::regex kPragma("^dssession=([0-9a-f]{32}),dssessionexpires=([0-9]+)$");
  std::smatch m;
  // The match results point into this string, so it needs a name and must live until the group is
  // copied out.
  const std::string value = res.headers.get("Pragma");
  if (!std::regex_match(value, m, kPragma)) return std::nullopt;
  return m[1].str();
}

RestFixture::RestFixture(SessionLimits limits)
    : sessions_(std::make_unique<SessionManager>(limits)),
      dispatcher_(std::make_unique<RestDispatcher>(server_, *sessions_)) {
  registerTestClasses(server_, probe_);
}

http::Response RestFixture::send(const http::Request& req) {
  http::Response res;
  // A path that does not match marks the test as failed, but the request is still handled.
  EXPECT_TRUE(dispatcher_->matches(req)) << req.path;
  dispatcher_->handle(req, res);
  return res;
}

http::Response RestFixture::send(std::string method, const std::string& target, std::string body) {
  return send(makeRequest(std::move(method), target, std::move(body)));
}

// Throws if the body is not valid JSON, which fails the calling test.
Json RestFixture::body(const http::Response& res) {
  return Json::parse(res.body);
}

}  // namespace trelvo::rest::test
