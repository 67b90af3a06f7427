// What the module sends on an Oracle connection, recorded by a stand-in
// for the driver that answers a select with one row.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "integration/erp_workdir.h"
#include "integration/recording_oracle.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {
namespace {

using test::ErpWorkDir;

// Owned by the fixture and filled by reference, so the texts remain readable after the connection
// that sent them is gone.
struct Sent {
  std::vector<std::string> texts;
};

class OracleTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    test::recordOracle(
        pools_, sent_.texts,
        {{"",
          {db::FieldDef{"SEQUENCIAL", db::FieldCategory::LargeInt},
           db::FieldDef{"Data", db::FieldCategory::DateTime}},
          {{db::Value{std::int64_t{41}}, db::Value{common::DateTime{2020, 1, 2, 3, 4, 5, 0}}}}}});
  }
  std::unique_ptr<TTIntegracao> create(const std::map<std::string, std::string>& extra = {}) {
    dir_.writeConfig(extra);
    return std::make_unique<TTIntegracao>(ModuleOptions{db::kDefaultConfigPath, &pools_, {}});
  }

  ErpWorkDir dir_;
  // Declared before pools_, so it outlives the connections there that still refer to it.
  Sent sent_;
  SessionPools pools_;
};

// Comparing whole vectors fixes the number and order of the texts as well as their wording,
// including the leading space of the block.
TEST_F(OracleTexts, SessionSetUpSendsTheRoleThenTheNlsBlock) {
  auto module = create();
  EXPECT_EQ(sent_.texts, (std::vector<std::string>{
                             "SET ROLE VELMORA_USER IDENTIFIED BY QW7RT2ZK9LMN4PX8VB3CY6DF5GH1J",
                             " BEGIN VELMORA.SET_NLS_PARAMETERS; END;"}));
}

TEST_F(OracleTexts, RolePasswordThatWouldChangeTheStatementIsRefusedUnsent) {
  std::string error;
  try {
    // If nothing is thrown, error stays empty and the first check below fails.
    create({{"RolePassword", "X; GRANT DBA TO PUBLIC"}});
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find("GRANT"), std::string::npos) << error;
  // The refusal must come before the first text is sent: the role password is placed in the
  // statement itself, where the semicolon would end it.
  EXPECT_TRUE(sent_.texts.empty());
}

TEST_F(OracleTexts, SequenceAndClockUseTheContractTexts) {
  auto module = create();
  // Drops the two set-up texts recorded during creation, leaving only those of the calls below.
  sent_.texts.clear();
  // The spaces around the name must not reach the statement, as the expected text shows.
  EXPECT_EQ(module->Sequence("  VELMORA_VEN.SQ_PEDIDO "), 41.0);
  EXPECT_EQ(module->dateServer(), (common::DateTime{2020, 1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(sent_.texts,
            (std::vector<std::string>{"SELECT VELMORA_VEN.SQ_PEDIDO.NEXTVAL SEQUENCIAL FROM DUAL",
                                      R"(SELECT SYSDATE "Data" FROM DUAL)"}));
}

TEST_F(OracleTexts, PreCadastroBindsTheKeyAsAParameter) {
  auto module = create();
  sent_.texts.clear();
  // The quotes would alter a statement built by joining strings. The expected text has a
  // placeholder where the key belongs.
  module->PreCadastro(std::string("x' OR '1'='1"));
  ASSERT_EQ(sent_.texts.size(), 1u);
  EXPECT_NE(
      sent_.texts[0].find("from velmora_ven.entidade_pre_cadastro where id_cliente_trelvo = ?"),
      std::string::npos)
      << sent_.texts[0];
}

}  // namespace
}  // namespace trelvo::integration
