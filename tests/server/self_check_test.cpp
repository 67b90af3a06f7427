// trelvo-server --check against a real embedded ERP and the gateway
// stand-in: every check passing, each way of failing giving its own FAIL
// line, no secret in any line, and the program's exit status.

#include "server/self_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "erp/erp_database.h"
#include "erp/routines.h"
#include "gateway/gateway_sandbox.h"
#include "support/child_process.h"

namespace trelvo::server {
namespace {

namespace fs = std::filesystem;

// Distinct from every text the system writes, so a leak is found by search.
constexpr const char* kDbPassword = "dbPw-Chk7Hq2";
constexpr const char* kRolePassword = "rolePwChk9Lx4";
constexpr const char* kGatewaySecret = "gwSecret-Chk3Vn8";
// Goes into config.ini in the refusal tests and is searched for like the real secrets, so a
// rejected password must not be echoed either.
constexpr const char* kWrongPassword = "notThePw-4Rf6";

sandbox::gateway::Options gatewayOptions() {
  sandbox::gateway::Options o;
  o.clientSecret = kGatewaySecret;
  return o;
}

// Public: the failure table's rows break the set-up through it.
class SelfCheckTest : public ::testing::Test {
 public:
  // Builds a complete working set-up, which each test then uses or breaks. The gateway starts
  // before the database is created because its address and secret are part of the data handed to
  // initDatabase.
  SelfCheckTest() {
    erp::installRoutines();
    std::random_device rd;
    // The process id and a random number keep the folders of tests running at the same time apart.
    dir_ = fs::temp_directory_path() /
           ("trelvo-check-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir_);
    gateway_.start();
    // As the API row gives it: without the trailing "/".
    gatewayAddress_ = gateway_.baseUrl();
    // The database receives the address as baseUrl() gives it, while the expected output lines are
    // built from this shortened form.
    if (gatewayAddress_.back() == '/') gatewayAddress_.pop_back();
    erp::InitOptions init;
    init.password = kDbPassword;
    init.rolePassword = kRolePassword;
    init.gatewayUrl = gateway_.baseUrl();
    init.gatewayPassword = kGatewaySecret;
    erp::initDatabase(databasePath(), init);
    writeConfig({});
  }
  // Some tests stop the gateway themselves, so this can be the second stop. The error_code form of
  // remove_all reports a failed removal through ec instead of throwing out of the destructor.
  ~SelfCheckTest() override {
    gateway_.stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string databasePath() const { return (dir_ / "erp.db").string(); }
  fs::path configPath() const { return dir_ / "config.ini"; }
  std::string dir() const { return dir_.string(); }

  // config.ini for the test's ERP with its passwords, then the extra keys.
  void writeConfig(const std::map<std::string, std::string>& extra) const {
    std::map<std::string, std::string> keys{{"Database", databasePath()},
                                            {"User_Name", erp::kDefaultUser},
                                            {"Password", kDbPassword},
                                            {"RolePassword", kRolePassword}};
    // An extra key replaces the default of the same name, so a test names just what it changes;
    // {"Password", kWrongPassword} leaves the other three keys working.
    for (const auto& [k, v] : extra) keys[k] = v;
    // Truncating makes each call replace the whole file, including what the constructor wrote.
    std::ofstream out(configPath(), std::ios::trunc);
    out << "[Server]\n";
    for (const auto& [k, v] : keys) {
      // An empty value drops the key altogether: {"Password", ""} writes no Password line rather
      // than a blank one.
      if (!v.empty()) out << k << "=" << v << "\n";
    }
  }

  // Changes the ERP data behind the program's back through a connection of its own, closed again
  // before the check runs. A failing statement throws, so a test cannot go on with its set-up
  // unbroken.
  void execSql(const std::string& sql) const {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing database file is an error here instead of a new, empty
    // database.
    const int rc = sqlite3_open_v2(databasePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char* error = nullptr;
    const bool ok =
        rc == SQLITE_OK && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    // The text is copied before the close because sqlite3_errmsg points into memory owned by the
    // connection. When the open itself failed, no statement ran, error is still null and the
    // connection's own message is used.
    const std::string message = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    sqlite3_close(db);
    if (!ok) throw std::runtime_error("test database: " + message);
  }

  // The check as the program runs it, in the test's folder.
  bool check(std::string& out, SelfCheckOptions options = {}) const {
    std::ostringstream lines;
    // The path is set here in every case, so callers fill in other options only; a configPath they
    // pass is overwritten.
    options.configPath = configPath().string();
    const bool passed = runSelfCheck(lines, options);
    out = lines.str();
    return passed;
  }

  static void expectNoSecret(const std::string& text) {
    // On a hit the whole text is printed, which shows the line that leaked.
    for (const char* secret : {kDbPassword, kRolePassword, kGatewaySecret, kWrongPassword}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
    }
  }

  fs::path dir_;
  sandbox::gateway::GatewaySandbox gateway_{gatewayOptions()};
  std::string gatewayAddress_;
};

TEST_F(SelfCheckTest, EveryCheckPassesOnAWorkingSetUp) {
  std::string out;
  EXPECT_TRUE(check(out)) << out;
  // The comparison is with the start of the output, so it fixes both the wording and the order of
  // the lines. It ends at "(HTTP " because the status code that follows is left open.
  const std::string expected = "ok   config: " + configPath().string() +
                               " read\n"
                               "ok   database: connected to " +
                               databasePath() +
                               " as VELMORA\n"
                               "ok   session: application role enabled, session parameters set\n"
                               "ok   gateway 1: Cielo Checkout with its resources\n"
                               "ok   gateway 1: " +
                               gatewayAddress_ + " answers (HTTP ";
  EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
  expectNoSecret(out);
}

TEST_F(SelfCheckTest, AnOperatorResourceLeftOutIsNamedButPasses) {
  // Deleting this resource only adds a "switched off" note, whereas the same deletion for Token,
  // in the failure table below, makes the check fail.
  execSql("DELETE FROM VELMORA_MAT_INTEGRACAO_RECURSO WHERE NOME_RECURSO = 'CapturarTransacao'");
  std::string out;
  EXPECT_TRUE(check(out)) << out;
  EXPECT_NE(out.find("ok   gateway 1: Cielo Checkout with its resources (switched off: "
                     "CapturarTransacao)\n"),
            std::string::npos)
      << out;
}

TEST_F(SelfCheckTest, NoGatewayBillingTypeLeavesNothingToCheck) {
  execSql("UPDATE VELMORA_FIN_ESPECIE_COBRANCA SET TIPO_INTEGRACAO_API = 0");
  // With the gateway down, passing also shows that it is not contacted; a check that tried would
  // fail as in the GatewayDoesNotAnswer row.
  gateway_.stop();
  std::string out;
  EXPECT_TRUE(check(out)) << out;
  EXPECT_NE(out.find("ok   gateway: no billing type pays through the gateway"), std::string::npos)
      << out;
}

// A loopback port whose connections the kernel completes but nobody
// ever reads or answers.
class SilentPort {
 public:
  // The address keeps port 0, so the kernel picks a free port at bind and getsockname reads it
  // back. There is no accept call: listen alone lets the kernel complete up to a small backlog of
  // connections.
  SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("silent port");
    }
    // The socket address holds the port in network byte order, so it is converted before it is
    // used in a URL.
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  unsigned short port() const { return port_; }

 private:
  int fd_;
  unsigned short port_ = 0;
};

TEST_F(SelfCheckTest, GatewayThatNeverAnswersFailsOnItsTimeOut) {
  SilentPort silent;
  const std::string address = "http://127.0.0.1:" + std::to_string(silent.port());
  // Stored with a trailing "/", while the expected FAIL line shows the address without it.
  execSql("UPDATE VELMORA_MAT_INTEGRACAO_API SET URL = '" + address + "/'");
  SelfCheckOptions options;
  // Short enough to keep the test quick, and the same figure must appear in the message as "within
  // 300 ms".
  options.gatewayTotalTimeout = std::chrono::milliseconds(300);
  std::string out;
  EXPECT_FALSE(check(out, options)) << out;
  EXPECT_NE(out.find("FAIL gateway 1: " + address + " does not answer (no answer within 300 ms: "),
            std::string::npos)
      << out;
}

// One way of breaking the set-up. Both functions take the fixture as an argument because the rows
// are built when the tests are registered, before a fixture exists, and the expected lines contain
// its folder and gateway address.
struct Failure {
  const char* name;
  std::function<void(SelfCheckTest&)> breakIt;
  // The line that must be there, up to its variable part.
  std::function<std::string(const SelfCheckTest&)> line;
};

// SelfCheckTest is a plain fixture, so the parameter comes in through WithParamInterface rather
// than TestWithParam.
class SelfCheckFailure : public SelfCheckTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(SelfCheckFailure, GivesItsFailLineAndFails) {
  // The fixture has already built a working set-up at this point, so the failure comes from this
  // one change.
  GetParam().breakIt(*this);
  std::string out;
  EXPECT_FALSE(check(out)) << out;
  EXPECT_NE(out.find(GetParam().line(*this)), std::string::npos) << out;
  expectNoSecret(out);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SelfCheckFailure,
    ::testing::Values(
        Failure{"WrongPassword",
                [](SelfCheckTest& fixture) {
                  fixture.writeConfig({{"Password", kWrongPassword}});
                },
                [](const SelfCheckTest& fixture) {
                  // Ends with a newline, so nothing may follow the message on its line; rows
                  // ending in ": " leave the rest of the line open.
                  return "FAIL database: cannot connect to " + fixture.databasePath() +
                         " as VELMORA: ORA-01017: invalid username/password; logon denied\n";
                }},
        Failure{"MissingDatabaseFile",
                [](SelfCheckTest& fixture) {
                  fixture.writeConfig({{"Database", fixture.dir() + "/absent.db"}});
                },
                [](const SelfCheckTest& fixture) {
                  return "FAIL database: cannot connect to " + fixture.dir() +
                         "/absent.db as VELMORA: ";
                }},
        Failure{"WrongRolePassword",
                [](SelfCheckTest& fixture) {
                  // The user's own password stays right, so the connection succeeds and the
                  // failure shows up one step later, at the session.
                  fixture.writeConfig({{"RolePassword", kWrongPassword}});
                },
                [](const SelfCheckTest&) { return std::string("FAIL session: ORA-01979"); }},
        Failure{"GatewayDoesNotAnswer", [](SelfCheckTest& fixture) { fixture.gateway_.stop(); },
                [](const SelfCheckTest& fixture) {
                  return "FAIL gateway 1: " + fixture.gatewayAddress_ +
                         " does not answer (connection refused or unreachable: ";
                }},
        Failure{"TokenResourceMissing",
                [](SelfCheckTest& fixture) {
                  fixture.execSql(
                      "DELETE FROM VELMORA_MAT_INTEGRACAO_RECURSO WHERE NOME_RECURSO = 'Token'");
                },
                [](const SelfCheckTest&) {
                  return std::string("FAIL gateway 1: Cielo Checkout lacks the resources Token\n");
                }},
        Failure{"GatewayWithoutUrl",
                [](SelfCheckTest& fixture) {
                  fixture.execSql("UPDATE VELMORA_MAT_INTEGRACAO_API SET URL = NULL");
                },
                [](const SelfCheckTest&) {
                  return std::string("FAIL gateway 1: Cielo Checkout has no URL\n");
                }},
        Failure{"MissingConfig", [](SelfCheckTest& fixture) { fs::remove(fixture.configPath()); },
                [](const SelfCheckTest& fixture) {
                  return "FAIL config: " + fixture.dir() + "/config.ini cannot be read\n";
                }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SelfCheckTest, ProgramExitsZeroWhenAllPassTakingThePasswordFromTheEnvironment) {
  // Leaves the Password key out of config.ini, so the environment variable given to the child is
  // the source of the password.
  writeConfig({{"Password", ""}});
  // No config path is passed; the program runs in dir_, where config.ini lies.
  testing::ChildProcess program(testing::programBeside("trelvo-server"), {"--check"}, dir_,
                                {{"TRELVO_DB_PASSWORD", kDbPassword}});
  // Waiting first means the output files are complete when they are searched below.
  EXPECT_EQ(program.wait(), 0) << program.out() << program.err();
  EXPECT_NE(program.out().find("ok   database: connected to"), std::string::npos) << program.out();
  EXPECT_EQ(program.out().find("FAIL"), std::string::npos) << program.out();
  expectNoSecret(program.out());
  expectNoSecret(program.err());
}

TEST_F(SelfCheckTest, ProgramExitsOneOnAFailedCheckWithoutShowingThePassword) {
  writeConfig({{"Password", kWrongPassword}});
  testing::ChildProcess program(testing::programBeside("trelvo-server"), {"--check"}, dir_);
  // A plain exit status of 1 is required; wait() gives -1 for a child ended by a signal, so a
  // crash does not count as a failed check.
  EXPECT_EQ(program.wait(), 1) << program.out() << program.err();
  EXPECT_NE(program.out().find("FAIL database: "), std::string::npos) << program.out();
  expectNoSecret(program.out());
  expectNoSecret(program.err());
}

}  // namespace
}  // namespace trelvo::server
