// The JavaScript proxy: written when missing or older than the program,
// left alone when newer, and, run in Node.js with the client script,
// calling the right REST URLs.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "web/proxy_generator.h"
#include "web_fixture.h"

namespace trelvo::web::testing {
namespace {

using namespace std::chrono_literals;

class ProxyFileTest : public WebModuleTest {
 protected:
  fs::path proxy() const { return root() / "js/serverfunctions.js"; }
  void setTimeRelativeToExecutable(const fs::path& p, fs::file_time_type::duration delta) {
    fs::last_write_time(p, fs::last_write_time(executablePath()) + delta);
  }
};

TEST_F(ProxyFileTest, GeneratedWhenMissing) {
  fs::create_directories(root() / "js");
  const auto res = get("/js/serverfunctions.js");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("Content-Type"), "text/javascript");
  EXPECT_EQ(res.body, generateJavaScriptProxy(server_));
  EXPECT_EQ(readFile(proxy()), res.body);
  EXPECT_NE(res.body.find("DSProxy[\"TEcho\"]"), std::string::npos);
  EXPECT_EQ(res.body.find("DSMetadata"), std::string::npos);
  EXPECT_EQ(res.body.find("GetServerClasses"), std::string::npos);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "js"), fs::directory_iterator()), 1);
}

TEST_F(ProxyFileTest, RegeneratedWhenOlderThanTheProgram) {
  writeFile(proxy(), "stale");
  setTimeRelativeToExecutable(proxy(), -1h);
  const auto res = get("/js/serverfunctions.js");
  EXPECT_EQ(res.body, generateJavaScriptProxy(server_));
  EXPECT_EQ(readFile(proxy()), res.body);
}

TEST_F(ProxyFileTest, KeptWhenNewerThanTheProgram) {
  writeFile(proxy(), "custom");
  setTimeRelativeToExecutable(proxy(), 1h);
  EXPECT_EQ(get("/js/serverfunctions.js").body, "custom");
  EXPECT_EQ(readFile(proxy()), "custom");
}

TEST_F(ProxyFileTest, OtherScriptsAreNotTouched) {
  writeFile(root() / "js/other.js", "old");
  setTimeRelativeToExecutable(root() / "js/other.js", -1h);
  EXPECT_EQ(get("/js/other.js").body, "old");
}

TEST_F(ProxyFileTest, NeverWrittenIntoTheTemplatesFolder) {
  EXPECT_NE(get("/templates/serverfunctions.js").status, 200);
  EXPECT_FALSE(fs::exists(root() / "templates/serverfunctions.js"));
}

TEST_F(ProxyFileTest, WriteFailureFailsTheRequestAndTheNextOneRetries) {
  // A folder in the proxy's place cannot be replaced by the file.
  fs::create_directories(proxy());
  setTimeRelativeToExecutable(proxy(), -1h);
  const auto failed = get("/js/serverfunctions.js");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.find(root().string()), std::string::npos)
      << "the answer must not reveal the folder";
  fs::remove(proxy());
  const auto retried = get("/js/serverfunctions.js");
  EXPECT_EQ(retried.status, 200);
  EXPECT_EQ(retried.body, generateJavaScriptProxy(server_));
}

// Any other name is an ordinary static file: served when present, 404 when
// absent, and never written.
struct OtherNameRow {
  const char* name;
  const char* target;
  const char* file;  // below the root, the file the target names
};

class ProxyOtherNameTest : public ProxyFileTest,
                           public ::testing::WithParamInterface<OtherNameRow> {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "js");
    fs::create_directories(root() / "other");
  }
};

TEST_P(ProxyOtherNameTest, AbsentIsNotFoundAndNothingIsWritten) {
  const auto res = get(GetParam().target);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body.find("Cannot create file"), std::string::npos);
  EXPECT_FALSE(fs::exists(root() / GetParam().file));
  EXPECT_FALSE(fs::exists(proxy()));
}

TEST_P(ProxyOtherNameTest, PresentIsServedAsItIs) {
  writeFile(root() / GetParam().file, "static");
  setTimeRelativeToExecutable(root() / GetParam().file, -1h);
  EXPECT_EQ(get(GetParam().target).body, "static");
  EXPECT_EQ(readFile(root() / GetParam().file), "static");
}

INSTANTIATE_TEST_SUITE_P(
    Web, ProxyOtherNameTest,
    ::testing::Values(
        OtherNameRow{"MixedCase", "/js/SeRVERfunctions.js", "js/SeRVERfunctions.js"},
        OtherNameRow{"UpperCaseExtension", "/js/serverfunctions.JS", "js/serverfunctions.JS"},
        OtherNameRow{"CapitalInitials", "/js/ServerFunctions.js", "js/ServerFunctions.js"},
        OtherNameRow{"OtherFolder", "/other/serverfunctions.js", "other/serverfunctions.js"},
        OtherNameRow{"ProgramFolder", "/serverfunctions.js", "serverfunctions.js"},
        OtherNameRow{"SubfolderOfJs", "/js/sub/serverfunctions.js", "js/sub/serverfunctions.js"}),
    CaseName());

TEST_F(ProxyFileTest, NameInAMissingFolderIsNotFound) {
  const auto res = get("/missing/serverfunctions.js");
  EXPECT_EQ(res.status, 404);
  EXPECT_FALSE(fs::exists(root() / "missing"));
}

TEST_F(ProxyFileTest, MissingScriptFolderIsNotCreated) {
  EXPECT_EQ(get("/js/serverfunctions.js").status, 404);
  EXPECT_FALSE(fs::exists(root() / "js"));
}

TEST_F(ProxyFileTest, ConcurrentFirstRequestsAllGetTheWholeFile) {
  fs::create_directories(root() / "js");
  WebModulePool pool(ctx_);
  const std::string expected = generateJavaScriptProxy(server_);
  std::vector<http::Response> answers(8);
  std::vector<std::thread> threads;
  for (auto& answer : answers) {
    threads.emplace_back(
        [&pool, &answer] { pool.serve(makeRequest("GET", "/js/serverfunctions.js"), answer); });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, expected);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "js"), fs::directory_iterator()), 1);
}

TEST(ProxyStaleness, DecidesFromBothTimes) {
  TempFolder folder;
  const fs::path exe = folder.path() / "program";
  const fs::path file = folder.path() / "serverfunctions.js";
  writeFile(exe, "x");
  EXPECT_TRUE(proxyIsStale(file, exe)) << "missing";
  writeFile(file, "x");
  fs::last_write_time(file, fs::last_write_time(exe) - 1s);
  EXPECT_TRUE(proxyIsStale(file, exe)) << "older";
  fs::last_write_time(file, fs::last_write_time(exe) + 1s);
  EXPECT_FALSE(proxyIsStale(file, exe)) << "newer";
  fs::last_write_time(file, fs::last_write_time(exe));
  EXPECT_FALSE(proxyIsStale(file, exe)) << "same time";
  EXPECT_FALSE(proxyIsStale(file, folder.path() / "no-program")) << "program time unreadable";
}

// --- the proxy and the client script, run in Node.js ----------------------

std::string runCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  return out;
}

rest::Json identity(rest::ServerObject&, const std::vector<rest::Json>& a) {
  return a.empty() ? rest::Json() : a[0];
}

rest::DSServer clientTestServer() {
  rest::DSServer server;
  rest::ServerClass cls;
  cls.name = "TEcho";
  cls.create = [] { return std::make_unique<rest::ServerObject>(); };
  cls.methods = {
      {"Echo", {{"Value", rest::ParamKind::Text}}, identity},
      {"updateEcho", {{"jsonObj", rest::ParamKind::JsonObject}}, identity},
      {"acceptEcho", {{"jsonObj", rest::ParamKind::JsonObject}}, identity},
      {"cancelEcho", {{"Key", rest::ParamKind::Text}}, identity},
      {"updateTwo",
       {{"Key", rest::ParamKind::Text},
        {"a", rest::ParamKind::JsonObject},
        {"b", rest::ParamKind::JsonValue}},
       identity},
  };
  server.registerClass(std::move(cls));
  return server;
}

// A fake fetch records each request; the third answer is an expired
// session, which the client must forget and retry once without.
constexpr const char* kClientScript = R"JS(
const path = require("path");
const fs = require("fs");
const vm = require("vm");
const DSRestConnection = require(process.argv[2]);
vm.runInThisContext(fs.readFileSync(process.argv[3], "utf8"));
const calls = [];
let n = 0;
function fakeFetch(url, init) {
  n++;
  calls.push({ url: url, method: init.method, body: init.body === undefined ? null : init.body,
               pragma: init.headers.Pragma === undefined ? null : init.headers.Pragma });
  const expired = n === 3;
  const status = expired ? 403 : 200;
  const text = expired ? '{"SessionExpired":"x"}' : '{"result":["r' + n + '"]}';
  const pragma = expired ? null : "dssession=S" + n + ",dssessionexpires=1000";
  return Promise.resolve({ status: status, ok: status < 300,
    headers: { get: function (h) { return h.toLowerCase() === "pragma" ? pragma : null; } },
    text: function () { return Promise.resolve(text); } });
}
const c = new TEcho(new DSRestConnection({ fetch: fakeFetch }));
(async function () {
  const r1 = await c.Echo("a/b c");
  await c.updateEcho({ x: 1 });
  const r3 = await c.Echo(null);
  await c.acceptEcho({ y: "2" });
  await c.cancelEcho("k");
  await c.updateTwo("k", { a: 1 }, [1, 2]);
  console.log(JSON.stringify({ calls: calls, first: r1.result, retried: r3.result, session: r3.sessionId }));
})();
)JS";

TEST(JavaScriptClient, ProxyCallsTheRestUrls) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  const fs::path dsrest = fs::path(TRELVO_SOURCE_DIR) / "web/js/dsrest.js";
  ASSERT_TRUE(fs::exists(dsrest)) << dsrest;

  TempFolder folder;
  const rest::DSServer server = clientTestServer();
  writeJavaScriptProxy(server, folder.path(), "serverfunctions.js");
  writeFile(folder.path() / "run.js", kClientScript);
  const std::string out =
      runCommand("node " + (folder.path() / "run.js").string() + " " + dsrest.string() + " " +
                 (folder.path() / "serverfunctions.js").string() + " 2>&1");
  const auto doc = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << out;

  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"url":"/datasnap/rest/TEcho/Echo/a%2Fb%20c","method":"GET","body":null,"pragma":null},
    {"url":"/datasnap/rest/TEcho/Echo","method":"POST","body":"{\"x\":1}","pragma":"dssession=S1"},
    {"url":"/datasnap/rest/TEcho/Echo/null","method":"GET","body":null,"pragma":"dssession=S2"},
    {"url":"/datasnap/rest/TEcho/Echo/null","method":"GET","body":null,"pragma":null},
    {"url":"/datasnap/rest/TEcho/Echo","method":"PUT","body":"{\"y\":\"2\"}","pragma":"dssession=S4"},
    {"url":"/datasnap/rest/TEcho/Echo/k","method":"DELETE","body":null,"pragma":"dssession=S5"},
    {"url":"/datasnap/rest/TEcho/Two/k","method":"POST","body":"{\"_parameters\":[{\"a\":1},[1,2]]}",
     "pragma":"dssession=S6"}
  ])");
  EXPECT_EQ(doc["calls"], expected);
  EXPECT_EQ(doc["first"], "r1");
  EXPECT_EQ(doc["retried"], "r4");
  EXPECT_EQ(doc["session"], "S4");
}

// --- the pool ---------------------------------------------------------------

TEST_F(WebModuleTest, PoolReusesAnIdleInstance) {
  WebModulePool pool(ctx_);
  for (int i = 0; i < 3; ++i) {
    http::Response res;
    pool.serve(makeRequest("GET", "/"), res);
    EXPECT_EQ(res.status, 200);
  }
  EXPECT_EQ(pool.createdCount(), 1u);
  EXPECT_EQ(pool.idleCount(), 1u);
}

TEST(WebModulePoolTest, BusyInstanceIsNeverShared) {
  // Two calls meet inside the server: each must hold its own instance.
  TempFolder folder;
  rest::DSServer server;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  rest::ServerClass cls;
  cls.name = "TMeet";
  cls.lifeCycle = rest::LifeCycle::Invocation;
  cls.create = [] { return std::make_unique<rest::ServerObject>(); };
  cls.methods.push_back({"Meet", {}, [&](rest::ServerObject&, const std::vector<rest::Json>&) {
                           std::unique_lock lock(m);
                           ++arrived;
                           cv.notify_all();
                           return rest::Json(cv.wait_for(lock, 10s, [&] { return arrived >= 2; }));
                         }});
  server.registerClass(std::move(cls));
  server.start();
  rest::SessionManager sessions;
  WebModulePool pool(WebContext{folder.path(), server, sessions});

  std::vector<http::Response> answers(2);
  std::vector<std::thread> threads;
  for (auto& a : answers) {
    threads.emplace_back(
        [&pool, &a] { pool.serve(makeRequest("GET", "/datasnap/rest/TMeet/Meet"), a); });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_EQ(a.body, R"({"result":[true]})");
  EXPECT_EQ(pool.createdCount(), 2u);
  EXPECT_EQ(pool.idleCount(), 2u);
}

}  // namespace
}  // namespace trelvo::web::testing
