// Sequences: drawn outside the caller's transaction, never repeated, never
// blocked by a write transaction on the database.

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "erp/erp_fixture.h"

namespace trelvo::erp::test {
namespace {

// The first test draws once from each name here, so an entry added to this list must exist in the
// freshly set up database.
constexpr const char* kContractSequences[] = {"VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO",
                                              "VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO_EMAIL",
                                              "VELMORA_VEN.SQ_ENTIDADE_PRE_CADASTRO_ARQ",
                                              "VELMORA_VEN.SQ_CNAE",
                                              "VELMORA_VEN.SQ_CNAE_PRE_CADASTRO",
                                              "velmora_ven.sq_pedido",
                                              "velmora_ven.sq_item_pedido",
                                              "velmora_fin.SQ_ESPECIE_COBRANCA_CLIENTE",
                                              "velmora_fin.sq_cliente_representante",
                                              "velmora_mat.sq_integracao_log",
                                              "VELMORA_VEN.SQ_HISTORICO_TRANSACAO_CARTAO"};

// An absent result becomes -1, which is below the positive values the tests expect, so a draw
// without a value fails a check instead of throwing. The name goes into the SQL unescaped and must
// not hold a single quote. Each successful call uses up a value.
long long draw(RawConnection& c, const std::string& name) {
  const auto v = c.scalar("SELECT NEXTVAL('" + name + "') SEQUENCIAL FROM DUAL");
  return v ? std::stoll(*v) : -1;
}

TEST_F(ErpTest, EverySequenceOfTheContractExistsAndStartsAfterTheSeed) {
  RawConnection c(dbPath());
  for (const char* name : kContractSequences) {
    EXPECT_GT(draw(c, name), 0) << name;
  }
  // The new number must lie above the largest seeded key, or an order inserted with it would
  // collide with a seeded row.
  EXPECT_GT(draw(c, "velmora_ven.sq_pedido"),
            std::stoll(c.scalar("SELECT MAX(SEQUENCIAL_PEDIDO) FROM VELMORA_VEN_PEDIDO").value()));
}

TEST_F(ErpTest, SequenceNameIgnoresCaseAndSurroundingBlanks) {
  RawConnection c(dbPath());
  const long long a = draw(c, "VELMORA_VEN.SQ_PEDIDO");
  // An exact a + 1 shows that both spellings reach one counter: if the first draw gives 101, this
  // one must give 102.
  const long long b = draw(c, "  velmora_ven.sq_pedido ");
  EXPECT_EQ(b, a + 1);
}

TEST_F(ErpTest, UnknownSequenceFailsNamingIt) {
  RawConnection c(dbPath());
  const std::string error = c.errorOf("SELECT NEXTVAL('velmora_ven.sq_nada') FROM DUAL");
  EXPECT_NE(error.find("ORA-02289"), std::string::npos) << error;
  // The query spells the name in lower case, yet the message must carry it in upper case.
  EXPECT_NE(error.find("VELMORA_VEN.SQ_NADA"), std::string::npos) << error;
}

TEST_F(ErpTest, ValuesDrawnInARolledBackTransactionAreNeverHandedOutAgain) {
  RawConnection c(dbPath());
  // IMMEDIATE takes the write lock at once, so the draw happens inside a real write transaction.
  ASSERT_EQ(c.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  const long long inside = draw(c, "VELMORA_VEN.SQ_PEDIDO");
  ASSERT_EQ(c.exec("ROLLBACK"), SQLITE_OK);
  EXPECT_GT(draw(c, "VELMORA_VEN.SQ_PEDIDO"), inside);
  RawConnection other(dbPath());
  // With inside = 10, the draw above gives at least 11 and this one must give at least 12,
  // although it comes from a new connection. The counter therefore survives the rollback and is
  // shared between connections.
  EXPECT_GT(draw(other, "VELMORA_VEN.SQ_PEDIDO"), inside + 1);
}

TEST_F(ErpTest, DrawingDoesNotWaitOnAWriteTransaction) {
  RawConnection writer(dbPath());
  RawConnection other(dbPath());
  // Short waits so that a blocked draw fails instead of hanging the test.
  sqlite3_busy_timeout(writer.get(), 100);
  sqlite3_busy_timeout(other.get(), 100);
  // SQLite allows one writer per database file, so from here until COMMIT any draw that needed
  // this file's write lock on the other connection would give up after 100 ms.
  ASSERT_EQ(writer.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  ASSERT_EQ(writer.exec("UPDATE VELMORA_VEN_PEDIDO SET VALOR = VALOR WHERE SEQUENCIAL_PEDIDO = 1"),
            SQLITE_OK);
  const long long a = draw(writer, "VELMORA_VEN.SQ_ITEM_PEDIDO");
  // This draw must stay before the COMMIT, because it has to succeed while the writer still holds
  // its lock.
  const long long b = draw(other, "VELMORA_VEN.SQ_ITEM_PEDIDO");
  EXPECT_GT(a, 0) << writer.lastError();
  EXPECT_EQ(b, a + 1) << other.lastError();
  // A sequence used inline in an insert of the open transaction.
  EXPECT_EQ(writer.exec("INSERT INTO VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO"
                        " (ID_HISTORICO_TRANSACAO_CARTAO, SEQUENCIAL_PEDIDO, OPERACAO)"
                        " VALUES (NEXTVAL('VELMORA_VEN.SQ_HISTORICO_TRANSACAO_CARTAO'), 1, 'A')"),
            SQLITE_OK)
      << writer.lastError();
  EXPECT_EQ(writer.exec("COMMIT"), SQLITE_OK);
}

TEST_F(ErpTest, ConcurrentDrawsAreAllDistinct) {
  constexpr int kThreads = 16;
  constexpr int kDrawsPerThread = 25;
  // The outer vector has its full size before the threads start and each thread appends only to
  // its own element, so no lock is needed. Only the failure count is shared, hence the atomic.
  std::vector<std::vector<long long>> drawn(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      RawConnection c(dbPath());
      for (int i = 0; i < kDrawsPerThread; ++i) {
        sqlite3_stmt* stmt = nullptr;
        // If preparing fails, stmt stays null; stepping a null statement returns SQLITE_MISUSE,
        // which is counted as a failure, and finalizing null does nothing.
        sqlite3_prepare_v2(c.get(), "SELECT NEXTVAL('velmora_ven.sq_pedido')", -1, &stmt, nullptr);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
          drawn[t].push_back(sqlite3_column_int64(stmt, 0));
        } else {
          ++failures;
        }
        sqlite3_finalize(stmt);
      }
    });
  }
  // Joining first makes the threads' results visible and complete before they are read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<long long> all;
  for (const auto& v : drawn) all.insert(v.begin(), v.end());
  // The set drops duplicates, so 16 threads with 25 draws must leave 400 entries; one repeated
  // value would leave 399.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kDrawsPerThread));
}

}  // namespace
}  // namespace trelvo::erp::test
