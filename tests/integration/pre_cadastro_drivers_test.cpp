// The intake through each driver: the native SQLite connection and the
// SQLite ODBC driver (the path production takes to Oracle), with a postal
// code committed in the middle of the call. A driver that is not installed
// is skipped with the reason.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "integration/database_session.h"
#include "integration/driver_rows.h"
#include "integration/erp_workdir.h"
#include "integration/pre_cadastro.h"
#include "integration/pre_cadastro_fixture.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {
namespace {

using namespace test;

class PreCadastroDriver : public ::testing::TestWithParam<DriverRow> {
 protected:
  void SetUp() override {
    dir_.initErp();
    std::map<std::string, std::string> extra;
    if (GetParam().odbc) {
      extra.emplace("Driver", "odbc");
      extra.emplace("Dialect", "sqlite");
      extra.emplace("Database", "Driver=SQLite3;Database=" + dir_.databasePath() + ";");
    }
    dir_.writeConfig(extra);
    try {
      module_ = std::make_unique<TTIntegracao>(ModuleOptions{db::kDefaultConfigPath, &pools_, {}});
    } catch (const std::exception& e) {
      const std::string m = e.what();
      if (GetParam().odbc && (m.find("Data source name not found") != std::string::npos ||
                              m.find("Can't open lib") != std::string::npos)) {
        GTEST_SKIP() << "SQLite3 ODBC driver not available: " << m;
      }
      FAIL() << m;
    }
  }

  ErpWorkDir dir_;
  SessionPools pools_;
  // Declared after pools_ because it is given a pointer to them: members are destroyed in reverse
  // order, so the module goes first.
  std::unique_ptr<TTIntegracao> module_;
};

// The manual client brings the new postal code and the automatic one comes last, since only an
// automatic client in last place is effectuated.
TEST_P(PreCadastroDriver, StoresAndEffectuatesWithAPostalCodeCommittedMidCall) {
  rest::Json manual = clienteManual("M");
  manual["cep"] = "13015-000";
  manual["cidade"] = "Campinas";
  manual["fotos"] = rest::Json::parse(R"({"balanco":["https://docs.example/b"]})");
  manual["codigos_cnaes"] = rest::Json::parse(R"([{"codigo":"7777-7/77"}])");
  rest::Json body = {{"clients", rest::Json::array({manual, clienteAutomatico("A")})}};
  const rest::Json answer = postPreCadastro(*module_, body);
  // Called directly, the module answers with the bare object; the "result" array appears only in
  // replies over HTTP.
  EXPECT_EQ(answer.dump(), R"({"status":"1","mensagem":"Sucesso!"})");
  EXPECT_EQ(dir_.scalar(std::string("SELECT COUNT(*) FROM ") + kPre), "2");
  EXPECT_EQ(
      dir_.scalar(std::string("SELECT SITUACAO FROM ") + kPre + " WHERE ID_CLIENTE_TRELVO = 'A'"),
      "E");
  EXPECT_EQ(dir_.scalar("SELECT COUNT(*) FROM VELMORA_FIN_CEP WHERE CEP = '13015-000'"), "1");
  // Two clients with a commercial and a billing address each give four rows. Only the manual one
  // has a file and a CNAE code, hence one row in each of the next two tables.
  EXPECT_EQ(dir_.scalar(std::string("SELECT COUNT(*) FROM ") + kEmail), "4");
  EXPECT_EQ(dir_.scalar(std::string("SELECT COUNT(*) FROM ") + kArq), "1");
  EXPECT_EQ(dir_.scalar(std::string("SELECT COUNT(*) FROM ") + kCnaeLink), "1");
}

// The call's connection is borrowed under the failure handler: a database
// that cannot be reached fails the call with the usual answer, and the next
// call, once it can be reached, succeeds on the same session.
TEST_P(PreCadastroDriver, AnUnreachableDatabaseFailsTheCallAndTheNextCallRecovers) {
  const rest::Json body = {{"clients", rest::Json::array({clienteAutomatico("A")})}};
  // Idle connections are dropped first, so that the call has to open one while the database is out
  // of reach.
  pools_.closeIdle();
  dir_.breakDatabase();
  const rest::Json failed = postPreCadastro(*module_, body);
  dir_.repairDatabase();
  EXPECT_EQ(failed.value("status", ""), "0");
  const std::string prefix = "Falha ao inserir o pre-cadastro: ";
  EXPECT_EQ(failed.value("mensagem", "").rfind(prefix, 0), 0u) << failed.dump();
  // Something must follow the prefix, so a failure with no reason given does not pass.
  EXPECT_GT(failed.value("mensagem", "").size(), prefix.size());
  EXPECT_EQ(postPreCadastro(*module_, body).dump(), R"({"status":"1","mensagem":"Sucesso!"})");
  // One row after two calls with the same client shows that the failed one left nothing.
  EXPECT_EQ(dir_.scalar(std::string("SELECT COUNT(*) FROM ") + kPre), "1");
}

TEST_P(PreCadastroDriver, ARefusalRollsBackButKeepsThePostalCode) {
  rest::Json manual = clienteManual("M");
  manual["cep"] = "13015-000";
  manual["cidade"] = "Campinas";
  manual["codigo_agente"] = "";
  // With an empty agent in the client and 0 as the representative in the parameters, neither place
  // names one, and the call is refused.
  dir_.execSql("UPDATE VELMORA_VEN_PARAMETROS SET CODIGO_REPRESENTANTE = 0;");
  // The acceptable client goes first and the refused one second, so the zero rows below show that
  // one bad client undoes the whole call. The postal code outlives the rollback because it is
  // committed apart from it.
  rest::Json body = {{"clients", rest::Json::array({clienteManual("A"), manual})}};
  const rest::Json answer = postPreCadastro(*module_, body);
  EXPECT_EQ(answer.value("status", ""), "0") << answer.dump();
  EXPECT_EQ(dir_.scalar(std::string("SELECT COUNT(*) FROM ") + kPre), "0");
  EXPECT_EQ(dir_.scalar("SELECT COUNT(*) FROM VELMORA_FIN_CEP WHERE CEP = '13015-000'"), "1");
}

INSTANTIATE_TEST_SUITE_P(Drivers, PreCadastroDriver, everyDriver(), driverLabel);

}  // namespace
}  // namespace trelvo::integration
