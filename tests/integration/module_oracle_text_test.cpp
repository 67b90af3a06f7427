// What the module sends on an Oracle connection. No Oracle server runs in
// the tests, so a recording connection in the Oracle dialect stands in for
// the driver: it keeps every text it is given and answers a select with one
// scripted row.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/connection.h"
#include "integration/database_session.h"
#include "integration/erp_workdir.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {
namespace {

using test::ErpWorkDir;

struct Sent {
  std::vector<std::string> texts;
};

class OneRowCursor : public db::Cursor {
 public:
  std::size_t parameterCount() const override { return 0; }
  void bind(std::size_t, const db::Value&, db::FieldCategory) override {}
  void execute() override { done_ = false; }
  const std::vector<db::FieldDef>& columns() override { return columns_; }
  bool fetch(std::vector<db::Value>& row) override {
    if (done_) return false;
    row = {db::Value{std::int64_t{41}}, db::Value{common::DateTime{2020, 1, 2, 3, 4, 5, 0}}};
    done_ = true;
    return true;
  }
  std::int64_t rowsAffected() override { return 0; }
  void reset() override { done_ = true; }

 private:
  bool done_ = true;
  std::vector<db::FieldDef> columns_{db::FieldDef{"SEQUENCIAL", db::FieldCategory::LargeInt},
                                     db::FieldDef{"Data", db::FieldCategory::DateTime}};
};

class RecordingOracle : public db::Connection {
 public:
  explicit RecordingOracle(Sent& sent) : db::Connection(db::Dialect::Oracle), sent_(sent) {}
  const char* driverName() const override { return "odbc"; }
  std::unique_ptr<db::Cursor> prepare(const std::string& sql, bool) override {
    sent_.texts.push_back(sql);
    return std::make_unique<OneRowCursor>();
  }
  void executeDirect(const std::string& sql) override { sent_.texts.push_back(sql); }
  void beginTransaction() override { inTransaction_ = true; }
  void commit() override { inTransaction_ = false; }
  void rollback() override { inTransaction_ = false; }

 private:
  Sent& sent_;
};

class OracleTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    pools_.setFactory([this](const db::ConnectionSettings&) -> std::unique_ptr<db::Connection> {
      return std::make_unique<RecordingOracle>(sent_);
    });
  }
  std::unique_ptr<TTIntegracao> create(const std::map<std::string, std::string>& extra = {}) {
    dir_.writeConfig(extra);
    return std::make_unique<TTIntegracao>(ModuleOptions{db::kDefaultConfigPath, &pools_, {}});
  }

  ErpWorkDir dir_;
  Sent sent_;
  SessionPools pools_;
};

TEST_F(OracleTexts, SessionSetUpSendsTheRoleThenTheNlsBlock) {
  auto module = create();
  EXPECT_EQ(sent_.texts, (std::vector<std::string>{
                             "SET ROLE VELMORA_USER IDENTIFIED BY QW7RT2ZK9LMN4PX8VB3CY6DF5GH1J",
                             " BEGIN VELMORA.SET_NLS_PARAMETERS; END;"}));
}

TEST_F(OracleTexts, RolePasswordThatWouldChangeTheStatementIsRefusedUnsent) {
  std::string error;
  try {
    create({{"RolePassword", "X; GRANT DBA TO PUBLIC"}});
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find("GRANT"), std::string::npos) << error;
  EXPECT_TRUE(sent_.texts.empty());
}

TEST_F(OracleTexts, SequenceAndClockUseTheContractTexts) {
  auto module = create();
  sent_.texts.clear();
  EXPECT_EQ(module->Sequence("  VELMORA_VEN.SQ_PEDIDO "), 41.0);
  EXPECT_EQ(module->dateServer(), (common::DateTime{2020, 1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(sent_.texts,
            (std::vector<std::string>{"SELECT VELMORA_VEN.SQ_PEDIDO.NEXTVAL SEQUENCIAL FROM DUAL",
                                      R"(SELECT SYSDATE "Data" FROM DUAL)"}));
}

TEST_F(OracleTexts, PreCadastroBindsTheKeyAsAParameter) {
  auto module = create();
  sent_.texts.clear();
  module->PreCadastro(std::string("x' OR '1'='1"));
  ASSERT_EQ(sent_.texts.size(), 1u);
  EXPECT_NE(
      sent_.texts[0].find("from velmora_ven.entidade_pre_cadastro where id_cliente_trelvo = ?"),
      std::string::npos)
      << sent_.texts[0];
}

}  // namespace
}  // namespace trelvo::integration
