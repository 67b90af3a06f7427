// The service module on a pool of one connection: nothing of one call's
// database session (company, open transaction, failed state) reaches the
// next call; and database faults that can outlive their cause (a file that
// could not be written) are recovered from without a restart.

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "common/diag_log.h"
#include "db/query.h"
#include "db/sqlite/sqlite_connection.h"
#include "integration/database_session.h"
#include "integration/erp_workdir.h"
#include "integration/pre_cadastro_statements.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {
namespace {

using test::ErpWorkDir;
using ::testing::HasSubstr;

std::optional<std::string> company(db::Connection& c) {
  db::Query q(c, "SELECT VELMORA_PKG_VELMORA_GET_EMPRESA() AS E");
  q.open();
  if (q.fieldByName("E").isNull()) return std::nullopt;
  return q.fieldByName("E").asText();
}

void setCompany(db::Connection& c, std::int64_t code) {
  db::Query set(c, kSetEmpresa);
  set.bind(kEmpresaParam, code, db::FieldCategory::Integer);
  set.execute();
}

class PoolOfOne : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.initErp();
    dir_.writeConfig({{"PoolSize", "1"}});
  }
  ModuleOptions options() { return ModuleOptions{db::kDefaultConfigPath, &pools_, {}}; }

  ErpWorkDir dir_;
  SessionPools pools_;
};

TEST_F(PoolOfOne, TwoCallsWithDifferentCompaniesEachSeeOnlyTheirOwn) {
  TTIntegracao first(options());
  TTIntegracao second(options());
  db::Connection* shared = nullptr;
  {
    TTIntegracao::CallScope call(first);
    shared = &first.conexao();
    setCompany(first.conexao(), 1);
    EXPECT_EQ(company(first.conexao()), "1");
  }
  {
    TTIntegracao::CallScope call(second);
    EXPECT_EQ(&second.conexao(), shared);  // the same connection, borrowed again
    EXPECT_EQ(company(second.conexao()), std::nullopt);
    setCompany(second.conexao(), 2);
    EXPECT_EQ(company(second.conexao()), "2");
  }
  {
    TTIntegracao::CallScope call(first);
    EXPECT_EQ(company(first.conexao()), std::nullopt);
  }
  EXPECT_EQ(pools_.openCount(), 1u);
}

TEST_F(PoolOfOne, AnOpenTransactionIsRolledBackBeforeTheNextCall) {
  TTIntegracao first(options());
  TTIntegracao second(options());
  {
    TTIntegracao::CallScope call(first);
    first.conexao().beginTransaction();
    first.conexao().executeDirect("CREATE TABLE LEFT_OVER (X)");
  }
  TTIntegracao::CallScope call(second);
  EXPECT_FALSE(second.conexao().inTransaction());
  EXPECT_EQ(dir_.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'LEFT_OVER'"), "0");
  second.conexao().executeDirect("CREATE TABLE LEFT_OVER (X)");  // takes the write lock at once
}

TEST_F(PoolOfOne, AFailedConnectionIsNotLentAgain) {
  TTIntegracao first(options());
  TTIntegracao second(options());
  db::Connection* failed = nullptr;
  {
    TTIntegracao::CallScope call(first);
    failed = &first.conexao();
    first.conexao().markBroken();
  }
  EXPECT_EQ(pools_.openCount(), 0u);
  TTIntegracao::CallScope call(second);
  EXPECT_TRUE(second.conexao().isAlive());
  EXPECT_EQ(company(second.conexao()), std::nullopt);
  (void)failed;
}

// Every database file opens read-only while it lives, as for files without
// write permission (the tests may run as root, which ignores permissions).
struct ReadOnlyFiles {
  ReadOnlyFiles() { db::sqlite::setOpenReadOnly(true); }
  ~ReadOnlyFiles() { db::sqlite::setOpenReadOnly(false); }
};

class ReadOnlyAtStart : public PoolOfOne {
 protected:
  void SetUp() override {
    PoolOfOne::SetUp();
    previous_ = common::setDiagWriter([this](const std::string& l) { lines_.push_back(l); });
  }
  void TearDown() override { common::setDiagWriter(previous_); }

  std::string sequenceOutcome(TTIntegracao& module) {
    try {
      return std::to_string(static_cast<long long>(module.Sequence(kSequence)));
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  static constexpr const char* kSequence = "VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO";
  std::vector<std::string> lines_;
  common::DiagWriter previous_;
};

TEST_F(ReadOnlyAtStart, WritesFailUntilTheFilesCanBeWrittenThenTheNextCallSucceeds) {
  // A connection left idle from before must not hide the fault.
  std::optional<ReadOnlyFiles> readOnly(std::in_place);
  TTIntegracao module(options());
  EXPECT_EQ(sequenceOutcome(module), "Sequence VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO não existe!");
  // The operators see the real cause, whatever SQLite calls it.
  bool causeLogged = false;
  for (const auto& l : lines_) {
    causeLogged |= l.find(
                       "WARN  integration: Sequence VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO "
                       "failed: ") != std::string::npos;
  }
  EXPECT_TRUE(causeLogged) << ::testing::PrintToString(lines_);
  {
    TTIntegracao::CallScope call(module);
    EXPECT_THROW(module.conexao().executeDirect("CREATE TABLE WRITTEN (X)"), db::DatabaseError);
  }

  readOnly.reset();  // the operator puts the permissions right
  const std::string next = sequenceOutcome(module);
  EXPECT_FALSE(next.empty());
  EXPECT_EQ(next.find_first_not_of("0123456789"), std::string::npos) << next;
  {
    TTIntegracao::CallScope call(module);
    module.conexao().executeDirect("CREATE TABLE WRITTEN (X)");
  }
  EXPECT_EQ(dir_.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'WRITTEN'"), "1");
}

}  // namespace
}  // namespace trelvo::integration
