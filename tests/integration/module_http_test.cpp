// The service module behind the whole server over real HTTP: creation
// failures and recovery without a restart, and secrets kept out of every
// answer and log line.

#include <gtest/gtest.h>

#include <string>

#include "common/json_body.h"
#include "common/log_sink.h"
#include "db/connect.h"
#include "http/test_client.h"
#include "integration/erp_workdir.h"
#include "server/application.h"
#include "server/server_control.h"
#include "support/listener_limits.h"

namespace trelvo::integration {
namespace {

using test::ErpWorkDir;
using trelvo::testing::HttpReply;

// A newly created ERP holds no order 1, so a working call answers with a null result, while a
// failed one answers 500.
constexpr char kPedido1[] = "/datasnap/rest/TTIntegracao/Pedido/1";

class ModuleOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both sinks are switched on before the server starts: the one handed to the server and the
    // shared one. The search for secrets needs lines from them.
    log_.setEnabled(true);
    common::logSink().setEnabled(true);
    // Port 0 lets the system pick a free port, so the real number can be read only after the
    // start.
    control_.StartServer("0");
    port_ = control_.port();
  }
  // Stopping here ends the server before the fixture's members, which it uses, are destroyed.
  void TearDown() override { control_.Stop(); }

  HttpReply get(const std::string& target) {
    return trelvo::testing::HttpClient(port_).request("GET", target);
  }

  ErpWorkDir dir_;  // the working directory the server runs in
  common::LogSink log_;
  server::Application app_;
  // Built from app_ and log_, so it must stay declared after them: members are initialised in
  // declaration order and destroyed in reverse.
  server::ServerControl control_{app_.handler(), log_, trelvo::testing::testListenerLimits()};
  unsigned short port_ = 0;
};

std::string errorOf(const HttpReply& r) {
  rest::Json body;
  if (!common::parseJsonKeepingLiterals(r.body, body) || !body.contains("error"))
    return "(no error)";
  return body["error"].get<std::string>();
}

TEST_F(ModuleOverHttp, WithoutConfigTheCallFailsThenWorksOnceTheErpAndConfigExist) {
  std::string driverError;
  try {
    db::openConnection(db::ConnectionSettings{});
  } catch (const std::exception& e) {
    driverError = e.what();
  }
  // An empty text would mean that the open succeeded or gave no message, and the comparison below
  // would prove nothing.
  ASSERT_FALSE(driverError.empty());

  const HttpReply failed = get(kPedido1);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(errorOf(failed), driverError) << failed.body;

  // The server keeps running while the ERP and its config appear, so the next request has to pick
  // them up by itself.
  dir_.initErp();
  dir_.writeConfig();
  const HttpReply ok = get(kPedido1);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"result":[null]})");
}

// A failed first call keeps no session; once the database is reachable the
// next call opens one and succeeds without a restart.
TEST_F(ModuleOverHttp, AFailedFirstCallKeepsNoSessionAndTheNextCallSucceeds) {
  const HttpReply failed = get(kPedido1);
  ASSERT_EQ(failed.status, 500);
  EXPECT_EQ(failed.header("pragma"), "");
  dir_.initErp();
  dir_.writeConfig();
  const HttpReply ok = get(kPedido1);
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, R"({"result":[null]})");
  EXPECT_NE(ok.header("pragma").find("dssession="), std::string::npos);
}

TEST_F(ModuleOverHttp, SecretsAppearInNoAnswerAndNoLogLine) {
  const std::string rolePassword = "ROLESECRET4411";
  const std::string dbPassword = "DBSECRET9902";
  dir_.initErp();
  std::vector<HttpReply> replies;
  // The three requests cover a wrong role password, a wrong database password and both at once,
  // the last through another method. The config changes between requests without a restart.
  dir_.writeConfig({{"RolePassword", rolePassword}});
  replies.push_back(get(kPedido1));
  dir_.writeConfig({{"Password", dbPassword}});
  replies.push_back(get(kPedido1));
  dir_.writeConfig({{"Password", dbPassword}, {"RolePassword", rolePassword}});
  replies.push_back(get("/datasnap/rest/TTIntegracao/PreCadastro/1"));

  ASSERT_EQ(replies[0].status, 500);
  // The exact message proves that the request got as far as using the role password, so its
  // absence from the answer means something.
  EXPECT_EQ(errorOf(replies[0]), "ORA-01979: missing or invalid password for role 'VELMORA_USER'");
  for (const HttpReply& r : replies) {
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.body.find(rolePassword), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find(dbPassword), std::string::npos) << r.body;
    // Header values are searched as well as bodies, since an error text could be copied into
    // either.
    for (const auto& [name, value] : r.headers) {
      EXPECT_EQ(value.find(rolePassword), std::string::npos) << name;
      EXPECT_EQ(value.find(dbPassword), std::string::npos) << name;
    }
  }
  // Without this check, the search below would also pass on an empty log.
  ASSERT_GT(log_.lineCount(), 0u);
  std::vector<std::string> lines = log_.snapshot();
  // The shared sink's lines join the server's own, so one loop searches both.
  for (const std::string& line : common::logSink().snapshot()) lines.push_back(line);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(rolePassword), std::string::npos) << line;
    EXPECT_EQ(line.find(dbPassword), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace trelvo::integration
