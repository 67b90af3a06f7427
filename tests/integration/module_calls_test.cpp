// Sequence, dateServer and the statement texts of the module, on a real
// embedded ERP; every statement the module's connections run is traced.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/connect.h"
#include "db/query.h"
#include "db/sqlite/sqlite_connection.h"
#include "erp/erp_database.h"
#include "integration/database_session.h"
#include "integration/erp_workdir.h"
#include "integration/statements.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {
namespace {

using test::ErpWorkDir;

// The statements run on the traced connections, in order.
struct Trace {
  // Guards statements, because SQLite calls the trace callback on whichever thread runs the
  // statement.
  std::mutex mutex;
  std::vector<std::string> statements;

  // Hands over the list and leaves it empty, so each call returns only what ran since the one
  // before.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(statements, {});
  }
};

int onStatement(unsigned, void* context, void* stmt, void*) {
  auto* trace = static_cast<Trace*>(context);
  // The expanded text has the bound values filled in. SQLite allocates it, so it goes back through
  // sqlite3_free, and it may be null when memory runs out, which is recorded as an empty text.
  char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
  std::lock_guard lock(trace->mutex);
  trace->statements.emplace_back(sql ? sql : "");
  sqlite3_free(sql);
  return 0;
}

// Answers a fixed instant, unlike any local clock.
void fixedSysdate(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_text(ctx, "2001-02-03 04:05:06", -1, SQLITE_STATIC);
}

// SetUp only installs the connection factory; the module is created at the first call of module().
// A test can therefore still change fixClock_ before a connection is opened.
class ModuleCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.initErp();
    dir_.writeConfig();
    pools_.setFactory([this](const db::ConnectionSettings& s) {
      std::unique_ptr<db::Connection> c = db::openConnection(s);
      // The cast gives null for a connection that is not native SQLite, which is then returned
      // without a trace.
      auto* sqlite = dynamic_cast<db::sqlite::SqliteConnection*>(c.get());
      if (sqlite) {
        sqlite3_trace_v2(sqlite->handle(), SQLITE_TRACE_STMT, onStatement, &trace_);
        if (fixClock_) {
          // Registered on this one connection, where it replaces a SYSDATE that takes no arguments
          // and has the same encoding. fixClock_ is read only when a connection opens.
          sqlite3_create_function(sqlite->handle(), "SYSDATE", 0, SQLITE_UTF8, nullptr,
                                  fixedSysdate, nullptr, nullptr);
        }
      }
      return c;
    });
  }

  TTIntegracao& module() {
    if (!module_) {
      module_ = std::make_unique<TTIntegracao>(ModuleOptions{db::kDefaultConfigPath, &pools_, {}});
      trace_.take();  // the set-up is not what the tests look at
    }
    return *module_;
  }

  // "(drawn)" stands for success and matches none of the expected messages, so an unexpected draw
  // fails the comparison.
  std::string sequenceError(const std::string& name) {
    try {
      module().Sequence(name);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(drawn)";
  }

  // Members are destroyed in reverse order: the module, then the pools, then the trace their
  // connections write to, and the folder last. Reordering them could leave a connection with a
  // dead trace.
  ErpWorkDir dir_;
  Trace trace_;
  bool fixClock_ = false;
  SessionPools pools_;
  std::unique_ptr<TTIntegracao> module_;
};

// The second name, in lower case and without spaces, continues the same sequence. The traced text
// shows the name trimmed and in upper case.
TEST_F(ModuleCalls, SequenceTrimsTheNameAndDrawsConsecutiveValues) {
  const double first = module().Sequence("  VELMORA_VEN.SQ_PEDIDO  ");
  const double second = module().Sequence("velmora_ven.sq_pedido");
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, first + 1);
  const auto run = trace_.take();
  ASSERT_FALSE(run.empty());
  EXPECT_EQ(run.front(), "SELECT NEXTVAL('VELMORA_VEN.SQ_PEDIDO') SEQUENCIAL FROM DUAL");
}

TEST_F(ModuleCalls, SequenceValuesSurviveARollback) {
  const double before = module().Sequence("VELMORA_VEN.SQ_PEDIDO");
  {
    // The transaction is declared after the call scope and so ends before it, while the module's
    // connection is still available.
    TTIntegracao::CallScope call(module());
    db::Transaction tx(module().conexao());
    module().Sequence("VELMORA_VEN.SQ_PEDIDO");
  }  // rolled back
  // The value drawn in the rolled-back transaction, before + 1, stays used, so the next one is
  // before + 2.
  EXPECT_EQ(module().Sequence("VELMORA_VEN.SQ_PEDIDO"), before + 2);
}

struct BadName {
  const char* label;
  const char* name;
  const char* message;
  bool reachesTheDatabase;
};

class SequenceRefusal : public ModuleCalls, public ::testing::WithParamInterface<BadName> {};

TEST_P(SequenceRefusal, FailsWithTheSequenceMessage) {
  const BadName& row = GetParam();
  // Creates the module first, so its set-up statements are already cleared from the trace when the
  // refusal is checked.
  module();
  EXPECT_EQ(sequenceError(row.name), row.message);
  const auto run = trace_.take();
  if (!row.reachesTheDatabase) {
    // run.front() is evaluated only when the check fails, which is when the list has an entry.
    EXPECT_TRUE(run.empty()) << "ran: " << run.front();
  }
  // Whatever the name held, no statement but the draw itself ran.
  for (const auto& sql : run) EXPECT_NE(sql.find("NEXTVAL("), std::string::npos) << sql;
}

// Only "Unknown" has the form of a name, so it alone reaches the database; the others are refused
// before a statement runs. The message holds the trimmed name as it was given, which is why the
// blank name leaves two spaces in a row.
INSTANTIATE_TEST_SUITE_P(
    Names, SequenceRefusal,
    ::testing::Values(
        BadName{"Unknown", " VELMORA_VEN.SQ_NAO_EXISTE ",
                "Sequence VELMORA_VEN.SQ_NAO_EXISTE não existe!", true},
        BadName{"Empty", "   ", "Sequence  não existe!", false},
        BadName{"StatementAfterName", "VELMORA_VEN.SQ_PEDIDO.NEXTVAL FROM DUAL; DELETE FROM X --",
                "Sequence VELMORA_VEN.SQ_PEDIDO.NEXTVAL FROM DUAL; DELETE FROM X -- não existe!",
                false},
        BadName{"QuoteBreakout", "x'); DELETE FROM VELMORA_VEN_PEDIDO; --",
                "Sequence x'); DELETE FROM VELMORA_VEN_PEDIDO; -- não existe!", false},
        BadName{"ThreeParts", "A.B.C", "Sequence A.B.C não existe!", false},
        BadName{"DigitFirst", "VELMORA_VEN.1SQ", "Sequence VELMORA_VEN.1SQ não existe!", false},
        BadName{"Bind", ":NOME_SEQUENCE", "Sequence :NOME_SEQUENCE não existe!", false}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(ModuleCalls, SequenceOnALostDatabaseFailsWithTheSequenceMessage) {
  module();
  // Sequence values live in a file beside the database. Without it, even a name that exists gets
  // the "não existe" message.
  std::filesystem::remove(dir_.databasePath() + ".seq");
  EXPECT_EQ(sequenceError("VELMORA_VEN.SQ_PEDIDO"), "Sequence VELMORA_VEN.SQ_PEDIDO não existe!");
}

TEST_F(ModuleCalls, DateServerIsTheDatabaseClock) {
  // Must come before the first module() call, which may open the connections.
  fixClock_ = true;
  const common::DateTime now = module().dateServer();
  EXPECT_EQ(now, (common::DateTime{2001, 2, 3, 4, 5, 6, 0}));
}

TEST_F(ModuleCalls, DateServerErrorsPropagate) {
  module();
  // An open connection could go on reading a deleted file, so the idle ones are closed before the
  // database and its write-ahead files are removed.
  pools_.closeIdle();
  std::filesystem::remove(dir_.databasePath());
  std::filesystem::remove(dir_.databasePath() + "-wal");
  std::filesystem::remove(dir_.databasePath() + "-shm");
  EXPECT_THROW(module().dateServer(), std::exception);
}

// Outside a CallScope, access is a logic_error and not an empty set or a null connection.
TEST_F(ModuleCalls, WorkingSetsAndConnectionExistOnlyInsideACall) {
  EXPECT_THROW(module().conexao(), std::logic_error);
  EXPECT_THROW(module().tbPedido(), std::logic_error);
  TTIntegracao::CallScope call(module());
  EXPECT_NO_THROW(module().tbPedido());
}

}  // namespace
}  // namespace trelvo::integration
