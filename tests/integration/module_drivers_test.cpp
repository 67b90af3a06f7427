// The frame through each driver: the native SQLite connection and the
// SQLite ODBC driver (the path production takes to Oracle). A driver that
// is not installed is skipped with the reason.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "erp/erp_database.h"
#include "integration/database_session.h"
#include "integration/driver_rows.h"
#include "integration/erp_workdir.h"
#include "integration/ttintegracao.h"
#include "rest/session.h"

namespace trelvo::integration {
namespace {

using test::DriverRow;
using test::ErpWorkDir;

class ModuleDriver : public ::testing::TestWithParam<DriverRow> {
 protected:
  void SetUp() override {
    dir_.initErp();
    writeConfig();
    try {
      module_ = std::make_unique<TTIntegracao>(ModuleOptions{db::kDefaultConfigPath, &pools_, {}});
    } catch (const std::exception& e) {
      if (GetParam().odbc && test::odbcDriverMissing(e.what())) {
        GTEST_SKIP() << "SQLite3 ODBC driver not available: " << e.what();
      }
      FAIL() << e.what();
    }
  }

  // config.ini for the row's driver, with the extra keys.
  void writeConfig(std::map<std::string, std::string> extra = {}) {
    dir_.writeDriverConfig(GetParam().odbc, std::move(extra));
  }

  ErpWorkDir dir_;
  SessionPools pools_;
  std::unique_ptr<TTIntegracao> module_;
};

TEST_P(ModuleDriver, DrawsSequencesReadsTheClockAndReadsPreRegistrations) {
  const double first = module_->Sequence(" VELMORA_VEN.SQ_PEDIDO ");
  // The first draw had spaces around the name. Getting exactly the next number shows that both
  // spellings reach the same sequence.
  EXPECT_EQ(module_->Sequence("VELMORA_VEN.SQ_PEDIDO"), first + 1);
  EXPECT_THROW(module_->Sequence("VELMORA_VEN.SQ_NADA"), std::runtime_error);
  EXPECT_GT(module_->dateServer().year, 2000);

  dir_.execSql(
      "INSERT INTO VELMORA_VEN_ENTIDADE_PRE_CADASTRO (ID_ENTIDADE_PRE_CADASTRO, "
      "ID_CLIENTE_TRELVO, RAZAO_SOCIAL, SUGESTAO_LIMITE_CREDITO) VALUES (7, '0077', 'Loja', "
      "10.25)");
  const rest::Json rows = module_->PreCadastro(std::string("0077"));
  ASSERT_TRUE(rows.is_array()) << rows.dump();
  EXPECT_EQ(rows[0]["id_entidade_pre_cadastro"], 7);
  EXPECT_EQ(rows[0]["razao_social"], "Loja");
  EXPECT_DOUBLE_EQ(rows[0]["sugestao_limite_credito"].get<double>(), 10.25);
  // The key is compared as text: "77" and "0077" are equal as numbers, but only the stored
  // spelling finds the row.
  EXPECT_TRUE(module_->PreCadastro(std::string("77")).is_null());
  EXPECT_TRUE(module_->PreCadastro(std::nullopt).is_null());
}

TEST_P(ModuleDriver, WrongRolePasswordFailsTheCreation) {
  writeConfig({{"RolePassword", "NAOESTA"}});
  try {
    TTIntegracao module(ModuleOptions{db::kDefaultConfigPath, &pools_, {}});
    FAIL() << "created with a wrong role password";
  } catch (const std::exception& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("ORA-01979"), std::string::npos) << m;
    EXPECT_EQ(m.find("NAOESTA"), std::string::npos) << m;
  }
}

// Both rows run every test of the suite, and the lambda names them, as in "/Sqlite" and "/Odbc".
INSTANTIATE_TEST_SUITE_P(Drivers, ModuleDriver,
                         ::testing::Values(DriverRow{"Sqlite", false}, DriverRow{"Odbc", true}),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace trelvo::integration
