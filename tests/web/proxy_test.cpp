// The JavaScript proxy: written when missing or older than the program,
// left alone when newer, and one function per operation that calls the
// operation's verb.

#include <gtest/gtest.h>

#include <memory>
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
  // File times are set from the program's own time, so the results do not depend on when the tests
  // were built or run.
  void setTimeRelativeToExecutable(const fs::path& p, fs::file_time_type::duration delta) {
    fs::last_write_time(p, fs::last_write_time(executablePath()) + delta);
  }
};

TEST_F(ProxyFileTest, GeneratedWhenMissing) {
  // The script folder has to exist first: the proxy is written into it, but a missing folder gives
  // 404 and is not created.
  fs::create_directories(root() / "js");
  const auto res = get("/js/serverfunctions.js");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("Content-Type"), "text/javascript");
  EXPECT_EQ(res.body, generateJavaScriptProxy(server_));
  EXPECT_EQ(readFile(proxy()), res.body);
  EXPECT_NE(res.body.find("DSProxy[\"TEcho\"]"), std::string::npos);
  // The server's built-in operations must stay out of the script; only registered classes such as
  // TEcho belong in it.
  EXPECT_EQ(res.body.find("DSMetadata"), std::string::npos);
  EXPECT_EQ(res.body.find("GetServerClasses"), std::string::npos);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "js"), fs::directory_iterator()), 1);
}

TEST_F(ProxyFileTest, RegeneratedWhenOlderThanTheProgram) {
  writeFile(proxy(), "stale");
  // An hour is far more than any rounding of file times, so the file clearly counts as older.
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

// Age matters for the proxy alone: this script is just as old as the stale one above but is served
// unchanged.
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
  // The folder gets an old time as well, so it counts as stale and the write is really attempted.
  setTimeRelativeToExecutable(proxy(), -1h);
  const auto failed = get("/js/serverfunctions.js");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.find(root().string()), std::string::npos)
      << "the answer must not reveal the folder";
  // fs::remove deletes a folder only when it is empty and throws otherwise, so this also shows
  // that the failed write left nothing inside. With the path free, the next request finds the
  // proxy missing and writes it.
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
  // Kept apart from the target so that a test can create or look for the file without repeating
  // the server's mapping.
  const char* file;  // below the root, the file the target names
};

class ProxyOtherNameTest : public ProxyFileTest,
                           public ::testing::WithParamInterface<OtherNameRow> {
 protected:
  // Both folders exist beforehand, so for the names directly inside them a 404 cannot be put down
  // to a missing folder.
  void SetUp() override {
    fs::create_directories(root() / "js");
    fs::create_directories(root() / "other");
  }
};

TEST_P(ProxyOtherNameTest, AbsentIsNotFoundAndNothingIsWritten) {
  const auto res = get(GetParam().target);
  EXPECT_EQ(res.status, 404);
  // This text would mean that the server had tried to write the script; a plain static miss must
  // not get that far.
  EXPECT_EQ(res.body.find("Cannot create file"), std::string::npos);
  EXPECT_FALSE(fs::exists(root() / GetParam().file));
  // The real proxy must not appear either, which would happen if a differently cased name were
  // folded to the known one.
  EXPECT_FALSE(fs::exists(proxy()));
}

TEST_P(ProxyOtherNameTest, PresentIsServedAsItIs) {
  writeFile(root() / GetParam().file, "static");
  // Older than the program on purpose: if the name were taken for the proxy, "static" would be
  // replaced by generated code.
  setTimeRelativeToExecutable(root() / GetParam().file, -1h);
  EXPECT_EQ(get(GetParam().target).body, "static");
  EXPECT_EQ(readFile(root() / GetParam().file), "static");
}

// The first three rows differ from the proxy's name only in letter case, the last three only in
// folder, so both parts must match exactly.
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

// Unlike the tests above, nothing creates the js folder here, so even the proxy's exact name gives
// 404.
TEST_F(ProxyFileTest, MissingScriptFolderIsNotCreated) {
  EXPECT_EQ(get("/js/serverfunctions.js").status, 404);
  EXPECT_FALSE(fs::exists(root() / "js"));
}

TEST_F(ProxyFileTest, ConcurrentFirstRequestsAllGetTheWholeFile) {
  fs::create_directories(root() / "js");
  WebModulePool pool(ctx_);
  const std::string expected = generateJavaScriptProxy(server_);
  // Sized before the threads start, so the references they hold stay valid and each thread writes
  // to its own element.
  std::vector<http::Response> answers(8);
  std::vector<std::thread> threads;
  for (auto& answer : answers) {
    threads.emplace_back(
        [&pool, &answer] { pool.serve(makeRequest("GET", "/js/serverfunctions.js"), answer); });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 200);
    // A reader that met a half-written file would get a shorter body, so every answer is compared
    // with the full text.
    EXPECT_EQ(a.body, expected);
  }
  // One entry in the folder means that no request left a temporary file behind, even when several
  // wrote at once.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "js"), fs::directory_iterator()), 1);
}

TEST(ProxyStaleness, DecidesFromBothTimes) {
  TempFolder folder;
  const fs::path exe = folder.path() / "program";
  const fs::path file = folder.path() / "serverfunctions.js";
  writeFile(exe, "x");
  // The script has not been written yet at this point; a missing file counts as stale.
  EXPECT_TRUE(proxyIsStale(file, exe)) << "missing";
  writeFile(file, "x");
  fs::last_write_time(file, fs::last_write_time(exe) - 1s);
  EXPECT_TRUE(proxyIsStale(file, exe)) << "older";
  fs::last_write_time(file, fs::last_write_time(exe) + 1s);
  EXPECT_FALSE(proxyIsStale(file, exe)) << "newer";
  fs::last_write_time(file, fs::last_write_time(exe));
  // Only a strictly older file is stale, so equal times keep it.
  EXPECT_FALSE(proxyIsStale(file, exe)) << "same time";
  // Without a program time there is nothing to compare with, and the existing file is kept rather
  // than overwritten.
  EXPECT_FALSE(proxyIsStale(file, folder.path() / "no-program")) << "program time unreadable";
}

// --- the generated methods ----------------------------------------------------
// The browser suite (tests/browser) runs the proxy and the client script
// against the real server; the integration class has no accept, cancel or
// two-argument operations, so those forms of the generator are read here.

rest::Json identity(rest::ServerObject&, const std::vector<rest::Json>& a) {
  // A call without arguments yields a null value, since there is no first element to return.
  return a.empty() ? rest::Json() : a[0];
}

rest::DSServer clientTestServer() {
  rest::DSServer server;
  rest::ServerClass cls;
  cls.name = "TEcho";
  cls.create = [] { return std::make_unique<rest::ServerObject>(); };
  // The names cover each prefix: none gives GET, update POST, accept PUT and cancel DELETE.
  // updateTwo mixes parameter kinds, and the last entry is a prefix with nothing after it whose
  // parameter is a JavaScript reserved word.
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
      {"update", {{"class", rest::ParamKind::Text}}, identity},
  };
  server.registerClass(std::move(cls));
  return server;
}

struct GeneratedMethodRow {
  const char* name;
  const char* method;
  // Starts right after the closing bracket of the prototype entry and ends with the function's
  // "};", without the line break.
  const char* code;  // the generated function, as written
};

class GeneratedMethodTest : public ::testing::TestWithParam<GeneratedMethodRow> {};

TEST_P(GeneratedMethodTest, CallsItsVerbWithPathAndBodyArguments) {
  const std::string text = generateJavaScriptProxy(clientTestServer());
  // The closing quote and bracket are part of the search text, so "update" cannot match the entry
  // of "updateEcho" or "updateTwo".
  const std::string head =
      std::string("DSProxy[\"TEcho\"].prototype[\"") + GetParam().method + "\"]";
  const auto at = text.find(head);
  ASSERT_NE(at, std::string::npos) << text;
  const auto end = text.find("};\n", at);
  ASSERT_NE(end, std::string::npos) << text;
  // end points at "};" plus a line break, so end + 2 keeps the brace and semicolon and drops the
  // break. Taking off at and the head's length turns that position into the length of the function
  // text.
  EXPECT_EQ(text.substr(at + head.size(), end + 2 - at - head.size()), GetParam().code);
}

// The prefix is cut from the operation name and picks the verb, so updateTwo becomes a POST to
// "Two". Text parameters go into the first list, for the path, and JSON ones into the second, for
// the body: [Key] and [a, b].
INSTANTIATE_TEST_SUITE_P(
    Web, GeneratedMethodTest,
    ::testing::Values(GeneratedMethodRow{"Get", "Echo", R"( = function (Value) {
  return this.connection.call("GET", this.className, "Echo", [Value], []);
};)"},
                      GeneratedMethodRow{"Post", "updateEcho", R"( = function (jsonObj) {
  return this.connection.call("POST", this.className, "Echo", [], [jsonObj]);
};)"},
                      GeneratedMethodRow{"Put", "acceptEcho", R"( = function (jsonObj) {
  return this.connection.call("PUT", this.className, "Echo", [], [jsonObj]);
};)"},
                      GeneratedMethodRow{"Delete", "cancelEcho", R"( = function (Key) {
  return this.connection.call("DELETE", this.className, "Echo", [Key], []);
};)"},
                      GeneratedMethodRow{"TextInPathRestInBody", "updateTwo",
                                         R"( = function (Key, a, b) {
  return this.connection.call("POST", this.className, "Two", [Key], [a, b]);
};)"},
                      // A bare prefix is a name, and a reserved word is no parameter name.
                      GeneratedMethodRow{"BarePrefix", "update", R"( = function (arg0) {
  return this.connection.call("GET", this.className, "update", [arg0], []);
};)"}),
    CaseName());

// --- the pool ---------------------------------------------------------------

TEST_F(WebModuleTest, PoolReusesAnIdleInstance) {
  WebModulePool pool(ctx_);
  // The calls run one after another, so the instance is back in the pool before the next call and
  // a single one serves all three.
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
  // With one object per call, the two requests share no server object that could make one wait for
  // the other.
  cls.lifeCycle = rest::LifeCycle::Invocation;
  cls.create = [] { return std::make_unique<rest::ServerObject>(); };
  cls.methods.push_back({"Meet", {}, [&](rest::ServerObject&, const std::vector<rest::Json>&) {
                           std::unique_lock lock(m);
                           ++arrived;
                           cv.notify_all();
                           // wait_for releases the mutex while waiting, which lets the second call
                           // in to raise arrived to 2. If the pool ran the calls one by one, the
                           // first would time out after 10 seconds and answer false instead of
                           // hanging the test.
                           return rest::Json(cv.wait_for(lock, 10s, [&] { return arrived >= 2; }));
                         }});
  server.registerClass(std::move(cls));
  rest::SessionManager sessions;
  // Declared after the server and the sessions, so it is destroyed before them.
  WebModulePool pool(WebContext{folder.path(), server, sessions});

  std::vector<http::Response> answers(2);
  std::vector<std::thread> threads;
  for (auto& a : answers) {
    threads.emplace_back(
        [&pool, &a] { pool.serve(makeRequest("GET", "/datasnap/rest/TMeet/Meet"), a); });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_EQ(a.body, R"({"result":[true]})");
  // Two overlapping calls need exactly two instances, and both must be idle again once the threads
  // have ended.
  EXPECT_EQ(pool.createdCount(), 2u);
  EXPECT_EQ(pool.idleCount(), 2u);
}

}  // namespace
}  // namespace trelvo::web::testing
