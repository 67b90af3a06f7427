// The whole server over real HTTP: Application + ServerControl on an
// ephemeral loopback port, as the headless program runs it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/log_sink.h"
#include "erp/erp_database.h"
#include "erp/routines.h"
#include "http/test_client.h"
#include "server/application.h"
#include "server/health.h"
#include "server/server_control.h"
#include "support/listener_limits.h"
#include "support/seeded_erp.h"
#include "web/web_module.h"

namespace trelvo::server {
namespace {

namespace fs = std::filesystem;
using testing::HttpClient;
using testing::httpGet;
using testing::HttpReply;

constexpr char kPedido[] = "/datasnap/rest/TTIntegracao/Pedido";
// Compared in full by two tests, for an identifier that never existed and for one from before a
// stop. A caller gets the same answer in both cases and cannot tell them apart.
constexpr char kExpiredBody[] =
    R"({"SessionExpired":"The specified session has expired due to inactivity or was an invalid Session ID"})";

// The session identifier of a Pragma answer, or empty.
std::string sessionOf(const HttpReply& r) {
  std::smatch m;
  const std::string pragma = r.header("pragma");
  // The whole header has to match, so a missing expiry, an empty identifier or trailing text gives
  // an empty result. "dssession=ab12,dssessionexpires=1200000" gives "ab12". The header is kept in
  // a named variable because the match refers into that string and does not copy it.
  if (!std::regex_match(pragma, m, std::regex(R"(dssession=([^,]+),dssessionexpires=(\d+))")))
    return {};
  return m[1];
}

// A file that exists for the length of one test.
class ScopedFile {
 public:
  ScopedFile(fs::path p, const std::string& content) : path_(std::move(p)) {
    // The unnamed stream closes at the end of this statement, so the content is on disk before the
    // constructor returns and a request can ask for it.
    std::ofstream(path_) << content;
  }
  ~ScopedFile() {
    // With an error code the removal does not throw, which a destructor must not do. A file that
    // is already gone is no error either.
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The working directory and database are made once per suite, while each test gets its own
// Application and listener. Tests in a suite therefore share the database file but not the
// Application that holds the session table.
class EndToEnd : public ::testing::Test {
 protected:
  // The server runs in a temporary working directory whose config.ini names
  // an embedded ERP database made for this run, as an installation would.
  static void SetUpTestSuite() {
    erp::installRoutines();
    // Saved before the change of directory below, since teardown has to go back there.
    previousDir_ = fs::current_path();
    // The process id keeps test programs running at the same time out of each other's folders. A
    // folder left by an earlier process with the same id is removed next.
    workDir_ = fs::temp_directory_path() / ("trelvo_e2e_" + std::to_string(::getpid()));
    fs::remove_all(workDir_);
    fs::create_directories(workDir_);
    trelvo::testing::copySeededErp(workDir_ / "erp.db");
    std::ofstream(workDir_ / "config.ini")
        << "[Server]\nDriver=sqlite\nDatabase=" << (workDir_ / "erp.db").string()
        << "\nUser_Name=" << erp::kDefaultUser << "\nPassword=" << erp::kDefaultPassword << "\n";
    // The working directory belongs to the whole process. It is set here, before any test's
    // Application is constructed, so that each one starts with this config.ini in place.
    fs::current_path(workDir_);
  }
  static void TearDownTestSuite() {
    // Leave the folder before deleting it: some platforms refuse to remove the current directory
    // of a running process.
    fs::current_path(previousDir_);
    std::error_code ec;
    fs::remove_all(workDir_, ec);
  }

  void SetUp() override {
    // Port 0 lets the system pick a free port, so the real number can be read back only after the
    // start.
    control_.StartServer("0");
    port_ = control_.port();
  }
  HttpReply get(const std::string& target) { return httpGet(port_, target); }

  static inline fs::path previousDir_;
  static inline fs::path workDir_;
  // The order of these members matters. The control is built from the log and the application's
  // handler, so it comes after both and is destroyed before them.
  common::LogSink log_;
  Application app_;
  ServerControl control_{app_.handler(), log_, trelvo::testing::testListenerLimits()};
  unsigned short port_ = 0;
};

TEST_F(EndToEnd, RootAnswersTheLandingPage) {
  const auto r = get("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.header("content-type").find("text/html"), std::string::npos);
  EXPECT_NE(r.body.find("TTIntegracao"), std::string::npos);
  EXPECT_EQ(r.body.find("<#"), std::string::npos) << "a tag was left in the page";
}

TEST_F(EndToEnd, UnknownPathRedirectsToRoot) {
  const auto r = get("/nowhere");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("location"), "/");
}

TEST_F(EndToEnd, InvokerPageIsServedToIpv4Loopback) {
  const auto r = get("/ServerFunctionInvoker");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("Server Functions"), std::string::npos);
  EXPECT_NE(r.body.find("/js/serverfunctions.js"), std::string::npos);
}

TEST_F(EndToEnd, InvokerPageIsServedToIpv6Loopback) {
  if (!testing::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const auto r = httpGet(port_, "/ServerFunctionInvoker", "::1");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("Server Functions"), std::string::npos);
}

// Only loopback is reachable from a test, so a caller from another machine
// is given to the application's handler directly.
TEST_F(EndToEnd, InvokerPageIsRedirectedForARemoteCaller) {
  http::Request req;
  req.method = "GET";
  // No HTTP parser runs on this route, so the target and the path it would have produced are both
  // filled in by hand.
  req.target = req.path = "/ServerFunctionInvoker";
  req.remoteAddress = "192.0.2.7";
  req.localPort = port_;
  http::Response res;
  app_.handler()(req, res);
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.headers.get("Location"), "/");
}

TEST_F(EndToEnd, MissingProxyScriptIsGeneratedAndServedAsJavaScript) {
  const fs::path proxy = web::executableDir() / "js" / "serverfunctions.js";
  std::error_code ec;
  // Removes a script left by an earlier run, so the request has to generate it. The error code
  // lets the test go on when there is none.
  fs::remove(proxy, ec);
  const auto r = get("/js/serverfunctions.js");
  EXPECT_EQ(r.status, 200);
  // A match at position 0 is a prefix test, so a charset may follow the type.
  EXPECT_EQ(r.header("content-type").rfind("text/javascript", 0), 0u) << r.header("content-type");
  EXPECT_NE(r.body.find("TTIntegracao"), std::string::npos);
  EXPECT_TRUE(fs::exists(proxy));
}

TEST_F(EndToEnd, TemplatesAndUnlistedFilesAreNotServed) {
  // The file really exists beside the program, so the redirect cannot be explained by a missing
  // file.
  ScopedFile data(web::executableDir() / "data.txt", "not for the web");
  for (const char* target : {"/templates/reversestring.html", "/data.txt"}) {
    const auto r = get(target);
    EXPECT_EQ(r.status, 302) << target;
    EXPECT_EQ(r.header("location"), "/") << target;
  }
}

// Every way of naming a file outside the program's folder, or inside the
// template folder, is refused: nothing of the file comes back.
TEST_F(EndToEnd, PathTraversalIsRefusedInEveryForm) {
  const std::string secret = "secret-" + std::to_string(port_);
  const fs::path outsideDir = web::executableDir().parent_path();
  ScopedFile outside(outsideDir / ("trelvo_e2e_" + std::to_string(port_) + ".css"), secret);
  const std::string name = outside.path().filename().string();
  {
    // The same file inside the program's folder is served: only its place keeps it out.
    ScopedFile inside(web::executableDir() / name, secret);
    // Proves that the name and extension are servable; otherwise the refusals below would prove
    // nothing. The inner copy is deleted at the end of this block, because a target reduced to the
    // bare name could otherwise rightly return the same secret.
    ASSERT_EQ(get("/" + name).body, secret);
  }
  const std::string tmpl = "reversestring.html";
  // The forms mix plain and percent-encoded dots (%2e), slashes (%2f), backslashes (%5c) and a
  // null byte (%00), in both letter cases. substr(1) drops the leading slash of the absolute path,
  // so "/%2F" plus "opt/x.css" decodes to "//opt/x.css". The last five aim at the template folder
  // instead of the outside file.
  const std::vector<std::string> targets = {
      "/../" + name,
      "/%2e%2e/" + name,
      "/%2E%2E%2F" + name,
      "/js/../../" + name,
      "/js/..%2f..%2f" + name,
      "/js/%2e%2e%5c%2e%2e%5c" + name,
      "/..\\" + name,
      "/%2F" + outside.path().string().substr(1),
      "/%2f" + outside.path().string().substr(1),
      "//" + outside.path().string().substr(1),
      "/js/%00/../../" + name,
      "/Templates/" + tmpl,
      "/templates%2f" + tmpl,
      "/js/../templates/" + tmpl,
      "/./templates/" + tmpl,
      "/templates\\" + tmpl,
  };
  for (const auto& target : targets) {
    const auto r = get(target);
    // Any status but 200 will do, since the forms may be refused in different ways. The two body
    // checks catch a leak under another status: the secret for the outside file, "<#" for the raw
    // text of a template.
    EXPECT_NE(r.status, 200) << target;
    EXPECT_EQ(r.body.find(secret), std::string::npos) << target;
    EXPECT_EQ(r.body.find("<#"), std::string::npos) << target;
  }
}

TEST_F(EndToEnd, PedidoReadAnswersNullWithASession) {
  const auto r = get(std::string(kPedido) + "/15");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"result":[null]})");
  EXPECT_FALSE(sessionOf(r).empty()) << r.header("pragma");
}

TEST_F(EndToEnd, BodyThatIsNotJsonGives500) {
  HttpClient c(port_);
  const auto r =
      c.request("POST", kPedido, "this is not json", {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"Message content is not a valid JSON value."})");
}

TEST_F(EndToEnd, DeleteNamesTheMissingCancelOperation) {
  HttpClient c(port_);
  const auto r = c.request("DELETE", kPedido);
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("TTIntegracao.cancelPedido method not found in the server method list"),
            std::string::npos)
      << r.body;
}

TEST_F(EndToEnd, CallsWithoutIdentifierOpenSeparateSessionsAndAnIdentifierIsKept) {
  const std::string a = sessionOf(get(std::string(kPedido) + "/1"));
  const std::string b = sessionOf(get(std::string(kPedido) + "/1"));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(sessionOf(get(std::string(kPedido) + "/1?sid=" + a)), a);
  HttpClient c(port_);
  EXPECT_EQ(
      sessionOf(c.request("GET", std::string(kPedido) + "/1", {}, {{"Pragma", "dssession=" + b}})),
      b);
}

TEST_F(EndToEnd, UnknownSessionIsRefusedAsExpired) {
  const auto r = get(std::string(kPedido) + "/1?sid=no-such-session");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.reason, "Session has expired");
  EXPECT_EQ(r.body, kExpiredBody);
}

TEST_F(EndToEnd, SessionFromBeforeStopIsExpiredAfterStart) {
  const std::string id = sessionOf(get(std::string(kPedido) + "/1"));
  ASSERT_FALSE(id.empty());
  control_.Stop();
  // Starting on the same port keeps port_ valid for get(). The Application object lives through
  // the stop and the start, so the session is not lost merely because a new table was built.
  control_.StartServer(std::to_string(port_));
  const auto r = get(std::string(kPedido) + "/1?sid=" + id);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, kExpiredBody);
}

// What a balancer reads: both probes answer "ok" on a working ERP, and
// neither opens a REST session.
TEST_F(EndToEnd, HealthProbesAnswerOkAndOpenNoSession) {
  const std::size_t before = app_.sessions().count();
  for (const char* path : {"/livez", "/readyz"}) {
    const auto r = get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "ok\n") << path;
    EXPECT_TRUE(r.header("pragma").empty()) << path;
  }
  EXPECT_EQ(app_.sessions().count(), before);
}

TEST_F(EndToEnd, ReadinessFailsWhileDrainingAndLivenessHolds) {
  // Draining is set on the application, not on the control, so the listener keeps accepting the
  // requests that follow.
  app_.startDraining();
  const auto ready = get("/readyz");
  EXPECT_EQ(ready.status, 503);
  EXPECT_EQ(ready.body, "draining: the server is stopping\n");
  EXPECT_EQ(get("/livez").status, 200);
  // Calls are still served while the balancer moves away.
  EXPECT_EQ(get(std::string(kPedido) + "/15").status, 200);
}

struct ProbeCase {
  const char* name;
  const char* method;
  const char* path;
  const char* peer;
  int status;
};

// This is a suite of its own, so the inherited suite setup runs again for it and makes the folder
// and database anew.
class HealthProbeAccess : public EndToEnd, public ::testing::WithParamInterface<ProbeCase> {};

// Callers beyond loopback and the Metrics allow list are given to the
// handler directly: a test reaches only loopback.
TEST_P(HealthProbeAccess, AnswersAllowedPeersAndReadsOnly) {
  http::Request req;
  req.method = GetParam().method;
  req.target = req.path = GetParam().path;
  req.remoteAddress = GetParam().peer;
  req.localPort = port_;
  http::Response res;
  app_.handler()(req, res);
  EXPECT_EQ(res.status, GetParam().status);
}

// The POST row comes from loopback, so its 405 can only be about the method. The two remote rows
// use GET, so their 403 can only be about the peer. The name of a row becomes part of the test
// name and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Health, HealthProbeAccess,
    ::testing::Values(ProbeCase{"LivenessFromLoopback", "GET", "/livez", "127.0.0.1", 200},
                      ProbeCase{"ReadinessFromIpv6Loopback", "HEAD", "/readyz", "::1", 200},
                      ProbeCase{"LivenessFromAnotherMachine", "GET", "/livez", "192.0.2.7", 403},
                      ProbeCase{"ReadinessFromAnotherMachine", "GET", "/readyz", "192.0.2.7", 403},
                      ProbeCase{"ReadinessByPost", "POST", "/readyz", "127.0.0.1", 405}),
    [](const ::testing::TestParamInfo<ProbeCase>& row) { return std::string(row.param.name); });

// A database that cannot be reached makes the server unready, with the
// driver's reason on one line.
TEST(Readiness, ReportsADatabaseThatCannotBeOpened) {
  const fs::path dir = fs::temp_directory_path() / ("trelvo_ready_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The folder "missing" is never created. SQLite would create an absent database file but not its
  // parent folder, so opening is sure to fail.
  std::ofstream(dir / "config.ini")
      << "[Server]\nDriver=sqlite\nDatabase=" << (dir / "missing" / "erp.db").string() << "\n";
  Readiness readiness((dir / "config.ini").string());
  const std::string reason = readiness.check();
  EXPECT_EQ(reason.rfind("database: ", 0), 0u) << reason;
  EXPECT_EQ(reason.find('\n'), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace trelvo::server
