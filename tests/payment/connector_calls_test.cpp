// The connector against the embedded ERP and a canned gateway: the request
// it sends, the URL join, the enabled check, the log rows it writes, its
// own connection and pool.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "common/clock.h"
#include "common/diag_log.h"
#include "db/query.h"
#include "payment/connector_fixture.h"

namespace trelvo::payment::test {
namespace {

using testing::CannedAnswer;

struct JoinRow {
  const char* name;
  const char* baseSuffix;  // appended to the gateway's URL
  const char* servico;
  const char* parametro;
  const char* target;
};

class ConnectorUrlJoin : public ConnectorFixture, public ::testing::WithParamInterface<JoinRow> {};

TEST_P(ConnectorUrlJoin, BaseSlashPathAndSuffix) {
  const JoinRow& row = GetParam();
  setApiUrl(gateway_.url() + row.baseSuffix);
  TDravonaCheckoutConn conn(connectorOptions());
  int status = 0;
  std::string retorno;
  ASSERT_EQ(
      conn.RequestJson(kApi, "G", row.servico, "", "1", nlohmann::ordered_json::object(),
                       row.parametro, status, retorno, "G", TAutenticacao::OAUTH2, false, true),
      "OK");
  const auto got = gateway_.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, row.target);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectorUrlJoin,
    ::testing::Values(
        JoinRow{"TrailingSlash", "/", "api/public/v1/products", "", "/api/public/v1/products"},
        JoinRow{"NoTrailingSlash", "", "api/public/v1/products", "", "/api/public/v1/products"},
        JoinRow{"BasePathTrailingSlash", "/base/", "r", "", "/base/r"},
        JoinRow{"WithSuffix", "/", "api/public/v1/products", "abc-123/payments",
                "/api/public/v1/products/abc-123/payments"},
        JoinRow{"NoSlashWithSuffix", "", "api/public/v2/orders", "42", "/api/public/v2/orders/42"}),
    [](const auto& row) { return std::string(row.param.name); });

using ConnectorCalls = ConnectorFixture;

TEST_F(ConnectorCalls, PostSendsCompactBodyAsJsonWithBearerToken) {
  setStoredToken("tok-abc", "");
  TDravonaCheckoutConn conn(connectorOptions());
  nlohmann::ordered_json body;
  body["Type"] = "Asset";
  body["price"] = "990";
  body["shipping"]["type"] = "Free";
  int status = 0;
  std::string retorno;
  conn.RequestJson(kApi, "I", "api/public/v1/products", "CriarLinkPagamento", "7", body, "", status,
                   retorno, "I", TAutenticacao::OAUTH2, false, true);
  const auto got = gateway_.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].body, R"({"Type":"Asset","price":"990","shipping":{"type":"Free"}})");
  EXPECT_EQ(got[0].header("content-type"), "application/json");
  EXPECT_EQ(got[0].header("authorization"), "Bearer tok-abc");
}

TEST_F(ConnectorCalls, GetAndDeleteSendNoBodyAndBasicUsesTrimmedCredentials) {
  TDravonaCheckoutConn conn(connectorOptions());
  nlohmann::ordered_json body;
  body["ignored"] = true;
  int status = 0;
  std::string retorno;
  conn.RequestJson(kApi, "G", "r", "", "1", body, "", status, retorno, "G", TAutenticacao::BASIC,
                   false, true);
  conn.RequestJson(kApi, "D", "r", "", "1", body, "", status, retorno, "D", TAutenticacao::BASIC,
                   false, true);
  const auto got = gateway_.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[1].method, "DELETE");
  for (const auto& r : got) {
    EXPECT_EQ(r.body, "");
    // base64("client-id-7f3a:client-secret-Q9xZ"): the stored " id " is trimmed.
    EXPECT_EQ(r.header("authorization"), "Basic Y2xpZW50LWlkLTdmM2E6Y2xpZW50LXNlY3JldC1ROXha");
  }
}

TEST_F(ConnectorCalls, LogRowTextsAndResourceRowOfASuccessfulCall) {
  common::ManualClock clock;  // 2023-11-14 22:13:20 UTC, whole second
  common::ScopedClock use(clock);
  gateway_.answer(kLinkPath, {201, R"({"id":"l1"})"});
  TDravonaCheckoutConn conn(connectorOptions());
  int status = 0;
  std::string retorno;
  ASSERT_EQ(conn.RequestJson(kApi, "I", "api/public/v1/products", "criarlinkpagamento", "99",
                             nlohmann::ordered_json::object(), "", status, retorno, "U",
                             TAutenticacao::OAUTH2, false, true),
            "OK");
  const common::DateTime t = common::toLocal(clock.now());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  ASSERT_EQ(logRows(), 1);
  EXPECT_EQ(lastLog("ID_INTEGRACAO_RECURSO"), "2");  // found ignoring letter case
  EXPECT_EQ(lastLog("IDENTIFICADOR"), "ALTERAÇÃO");  // the log letter, not the method's
  EXPECT_EQ(lastLog("CHAVE"), "99");
  EXPECT_EQ(lastLog("SITUACAO"), "Integração Concluida");
  EXPECT_EQ(lastLog("RESOLVE_INTEGRACAO"), "0");
  EXPECT_EQ(lastLog("TIMESTAMP_LOG"), stamp);
  EXPECT_EQ(lastLog("JSON_ENVIO"), "{}");
  EXPECT_EQ(lastLog("JSON_RETORNO"), R"({"id":"l1"})");
  EXPECT_EQ(lastLog("ID_RESOLVE_INTEGRACAO"), "");
  EXPECT_EQ(recurso("CriarLinkPagamento", "ULTIMA_MENSAGEM"), "Integração OK");
  EXPECT_EQ(recurso("CriarLinkPagamento", "PONTEIRO_INTEGRACAO"), stamp);
  EXPECT_EQ(recurso("Token", "PONTEIRO_INTEGRACAO"), "");

  // A second call gets a key of its own; the identifier carries the caller's.
  conn.GravaLogIntegracao(kApi, "CriarLinkPagamento", TMetodo::GET, 422, "100", "a", "b",
                          "TrelvoCRM");
  ASSERT_EQ(logRows(), 2);
  EXPECT_EQ(lastLog("IDENTIFICADOR"), "TrelvoCRM CONSULTA");
  EXPECT_EQ(lastLog("SITUACAO"), "ERRO DESCONHECIDO");
  EXPECT_EQ(lastLog("RESOLVE_INTEGRACAO"), "1");
  EXPECT_EQ(recurso("CriarLinkPagamento", "ULTIMA_MENSAGEM"), "Integração com pendências");
  EXPECT_NE(dir_.scalar("SELECT MIN(ID_INTEGRACAO_LOG) FROM VELMORA_MAT_INTEGRACAO_LOG"),
            dir_.scalar("SELECT MAX(ID_INTEGRACAO_LOG) FROM VELMORA_MAT_INTEGRACAO_LOG"));
}

TEST_F(ConnectorCalls, LargeTextsAreStoredWhole) {
  const std::string big(200'000, 'z');
  gateway_.answer("/r", {200, big});
  TDravonaCheckoutConn conn(connectorOptions());
  nlohmann::ordered_json body;
  body["k"] = big;
  int status = 0;
  std::string retorno;
  ASSERT_EQ(conn.RequestJson(kApi, "I", "r", "Token", "1", body, "", status, retorno, "I",
                             TAutenticacao::BASIC, false, true),
            "OK");
  EXPECT_EQ(lastLog("LENGTH(JSON_RETORNO)"), "200000");
  EXPECT_EQ(lastLog("LENGTH(JSON_ENVIO)"), std::to_string(big.size() + 8));
}

TEST_F(ConnectorCalls, ResourceWithoutRowIsCalledButNotLogged) {
  TDravonaCheckoutConn conn(connectorOptions());
  EXPECT_FALSE(conn.RecursoHabilitado(kApi, "NoSuchResource"));
  EXPECT_EQ(conn.RetornaNomeServico(kApi, "NoSuchResource"), "NoSuchResource");
  int status = 0;
  std::string retorno;
  EXPECT_EQ(conn.RequestJson(kApi, "G", "NoSuchResource", "NoSuchResource", "1",
                             nlohmann::ordered_json::object(), "", status, retorno, "G",
                             TAutenticacao::OAUTH2, false, true),
            "OK");
  EXPECT_EQ(gateway_.requests().at(0).target, "/NoSuchResource");
  EXPECT_EQ(logRows(), 0);
}

TEST_F(ConnectorCalls, EnabledResourceAndItsPathIgnoreLetterCase) {
  TDravonaCheckoutConn conn(connectorOptions());
  EXPECT_TRUE(conn.RecursoHabilitado(kApi, "TOKEN"));
  EXPECT_TRUE(conn.RecursoHabilitado(kApi, "consultarpagamentocheckoutordernumber"));
  EXPECT_EQ(conn.RetornaNomeServico(kApi, "token"), "api/public/v2/token");
  EXPECT_FALSE(conn.RecursoHabilitado("2", "Token"));
  EXPECT_THROW(conn.RetornaNomeServico("x1", "Token"), std::exception);
  // Without a URL the API has no enabled resource.
  setApiUrl("");
  EXPECT_FALSE(conn.RecursoHabilitado(kApi, "Token"));
}

TEST_F(ConnectorCalls, SequenceNamesTheTrimmedSequenceWhenItFails) {
  TDravonaCheckoutConn conn(connectorOptions());
  const double a = conn.Sequence("  velmora_mat.sq_integracao_log ");
  EXPECT_EQ(conn.Sequence("velmora_mat.sq_integracao_log"), a + 1);
  try {
    conn.Sequence(" velmora_mat.sq_nada ");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Sequence velmora_mat.sq_nada não existe!");
  }
}

TEST_F(ConnectorCalls, NoLoginCannotConnect) {
  std::string message;
  bool enabled = true;
  ConnectorOptions options = connectorOptions();
  options.login.reset();
  TDravonaCheckoutConn conn(options);
  try {
    enabled = conn.RecursoHabilitado(kApi, "Token");
  } catch (const std::exception& e) {
    message = e.what();
  }
  int status = 0;
  std::string retorno;
  const std::string result =
      conn.RequestJson(kApi, "G", "r", "Token", "1", nlohmann::ordered_json::object(), "", status,
                       retorno, "G", TAutenticacao::OAUTH2, false, true);
  EXPECT_EQ(message, "Não foi possível conectar ao banco de dados.");
  EXPECT_TRUE(enabled);
  EXPECT_EQ(result, ConverterMensagemParaJSON("Não foi possível conectar ao banco de dados."));
  EXPECT_EQ(gateway_.requestCount(), 0u);
}

TEST_F(ConnectorCalls, AFailedLogNeverFailsTheCall) {
  dir_.execSql("DROP TABLE VELMORA_MAT_INTEGRACAO_LOG");
  std::vector<std::string> diag;
  auto previous = common::setDiagWriter([&](const std::string& line) { diag.push_back(line); });
  TDravonaCheckoutConn conn(connectorOptions());
  int status = 0;
  std::string retorno;
  const std::string result =
      conn.RequestJson(kApi, "I", "r", "Token", "1", nlohmann::ordered_json::object(), "", status,
                       retorno, "I", TAutenticacao::BASIC, false, true);
  common::setDiagWriter(previous);
  EXPECT_EQ(result, "OK");
  EXPECT_EQ(status, 200);
  ASSERT_FALSE(diag.empty());
  EXPECT_NE(diag.back().find("integration log not written"), std::string::npos);
}

TEST_F(ConnectorCalls, ARequestHoldingAModuleConnectionStillGetsAConnectorOne) {
  // The process's own pools, one connection each: were the connector's the
  // modules' pool, this borrow would wait for the held connection.
  dir_.writeConfig({{"PoolSize", "1"}});
  db::PooledConnection held = db::SessionPools::shared().borrow(db::readDatabaseConfig());
  {
    ConnectorOptions options;  // the process's connector pools
    options.login = login();
    TDravonaCheckoutConn conn(options);
    EXPECT_TRUE(conn.RecursoHabilitado(kApi, "Token"));
    EXPECT_GE(connectorPools().openCount(), 1u);
  }
  held.release();
  db::SessionPools::shared().closeIdle();
  connectorPools().closeIdle();
}

TEST_F(ConnectorCalls, GatewayFailuresReachTheDiagnosticLogWithoutCredentials) {
  setStoredToken("tok-secret-1", "");
  gateway_.answer("/r", {503, "down"});
  std::vector<std::string> diag;
  auto previous = common::setDiagWriter([&](const std::string& line) { diag.push_back(line); });
  TDravonaCheckoutConn conn(connectorOptions());
  int status = 0;
  std::string retorno;
  conn.RequestJson(kApi, "G", "r", "Token", "1", nlohmann::ordered_json::object(), "", status,
                   retorno, "G", TAutenticacao::OAUTH2, false, true);
  conn.RequestJson(kApi, "G", "r", "Token", "1", nlohmann::ordered_json::object(), "", status,
                   retorno, "G", TAutenticacao::BASIC, false, true);
  common::setDiagWriter(previous);
  ASSERT_EQ(diag.size(), 2u);
  for (const auto& line : diag) {
    EXPECT_NE(line.find("payment"), std::string::npos);
    EXPECT_NE(line.find("status 503"), std::string::npos);
    EXPECT_EQ(line.find("tok-secret-1"), std::string::npos);
    EXPECT_EQ(line.find(kClientSecret), std::string::npos);
  }
}

}  // namespace
}  // namespace trelvo::payment::test

namespace trelvo::payment::test {
namespace {

TEST_F(ConnectorCalls, ManyCardOperationsAtOnceEachHoldingAModuleConnection) {
  constexpr std::size_t kOperations = 6;
  dir_.writeConfig({{"PoolSize", std::to_string(kOperations)}});
  setStoredToken("tok-current", "");
  // Every call is held at the gateway until all of them have arrived: none
  // may wait for another's database connection or gateway call.
  CannedAnswer held(201, R"({"id":"l"})");
  held.action = CannedAnswer::Action::Hold;
  gateway_.answer(kLinkPath, held);
  db::SessionPools modulePools;

  std::vector<std::string> results(kOperations, "not run");
  std::vector<std::thread> operations;
  for (std::size_t i = 0; i < kOperations; ++i) {
    operations.emplace_back([this, i, &results, &modulePools] {
      db::PooledConnection module = modulePools.borrow(db::readDatabaseConfig());
      TDravonaCheckoutConn conn(connectorOptions());
      int status = 0;
      std::string retorno;
      if (!conn.RecursoHabilitado(kApi, "CriarLinkPagamento")) return;
      results[i] = conn.RequestJson(kApi, "I", conn.RetornaNomeServico(kApi, "CriarLinkPagamento"),
                                    "CriarLinkPagamento", std::to_string(100 + i),
                                    nlohmann::ordered_json::object(), "", status, retorno, "I",
                                    TAutenticacao::OAUTH2, false, true);
    });
  }
  gateway_.waitForRequests(kOperations);
  gateway_.openGate();
  for (auto& t : operations) t.join();

  for (const auto& r : results) EXPECT_EQ(r, "OK");
  EXPECT_EQ(logRows(), static_cast<int>(kOperations));
  EXPECT_EQ(dir_.scalar("SELECT COUNT(DISTINCT CHAVE) FROM VELMORA_MAT_INTEGRACAO_LOG"),
            std::to_string(kOperations));
}

}  // namespace
}  // namespace trelvo::payment::test
