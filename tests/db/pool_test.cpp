// The connection pool and opening connections (errors, login hook).

#include "db/pool.h"

#include <gmock/gmock.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "common/clock.h"
#include "common/diag_log.h"
#include "db/odbc/odbc_connection.h"
#include "db/query.h"
#include "db/sqlite/sqlite_connection.h"
#include "db/sqlite_hooks.h"
#include "db_fixture.h"

namespace trelvo::db::test {
namespace {

using ::testing::HasSubstr;

// Every database file opens read-only while it lives.
struct ReadOnlyFiles {
  ReadOnlyFiles() { sqlite::setOpenReadOnly(true); }
  // Sets the process-wide switch to false, not to its former value, so two of these must not be
  // nested.
  ~ReadOnlyFiles() { sqlite::setOpenReadOnly(false); }
};

// Gives each test its own database file, already holding the item schema, and the settings to open
// it. The pools are locals of the test bodies, so they are gone before these members are.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.file("pool.db");
    createDatabase(file_, kItemSchema);
    settings_ = settingsFor(Driver::Sqlite, file_);
  }

  TempDir dir_;
  std::string file_;
  ConnectionSettings settings_;
  // Counts runs of the pool's connect hook, in the tests that pass one. It tells a new connection
  // from a reused one without comparing addresses.
  std::atomic<int> connects_{0};
};

TEST_F(PoolTest, ReusesAnIdleConnectionAndRunsAfterConnectOncePerConnection) {
  ConnectionPool pool(4, [&](Connection&) { ++connects_; });
  Connection* first = nullptr;
  {
    // The inner block matters: leaving it gives the connection back, and only then can the next
    // borrow find it idle.
    PooledConnection c = pool.borrow(settings_);
    first = c.get();
  }
  EXPECT_EQ(pool.idleCount(), 1u);
  PooledConnection again = pool.borrow(settings_);
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(connects_, 1);
  // The first connection is still held by again, so this borrow has to open another one although
  // the settings are equal.
  PooledConnection second = pool.borrow(settings_);
  EXPECT_NE(second.get(), first);
  EXPECT_EQ(connects_, 2);
  EXPECT_EQ(pool.openCount(), 2u);
}

TEST_F(PoolTest, OtherSettingsGetTheirOwnConnection) {
  std::string other = dir_.file("other.db");
  createDatabase(other, kItemSchema);
  ConnectionPool pool(4);
  // Only the address is kept. The connection stays open and idle in the pool, so its address
  // cannot be taken by the next one and the comparison means something.
  Connection* a = nullptr;
  { a = pool.borrow(settings_).get(); }
  PooledConnection b = pool.borrow(settingsFor(Driver::Sqlite, other));
  EXPECT_NE(b.get(), a);
}

// A probe is answered by a working idle connection, or opens one and gives
// it back; settings that take turns each keep finding their own list.
TEST_F(PoolTest, AProbeUsesAnIdleConnectionOrOpensOneAndSettingsKeepTheirOwn) {
  std::string other = dir_.file("other.db");
  createDatabase(other, kItemSchema);
  const ConnectionSettings otherSettings = settingsFor(Driver::Sqlite, other);
  ConnectionPool pool(4, [&](Connection&) { ++connects_; });
  pool.probe(settings_);
  // The second probe has to find the connection the first one gave back; the hook count stays at
  // 1.
  pool.probe(settings_);
  EXPECT_EQ(connects_, 1);
  EXPECT_EQ(pool.idleCount(), 1u);
  pool.probe(otherSettings);
  EXPECT_EQ(connects_, 2);
  Connection* first = nullptr;
  Connection* second = nullptr;
  // Both settings are borrowed in alternation, six borrows in all. They must be served by the two
  // connections the probes left behind, so the hook count is still 2 afterwards.
  for (int turn = 0; turn < 3; ++turn) {
    PooledConnection mine = pool.borrow(settings_);
    PooledConnection theirs = pool.borrow(otherSettings);
    if (turn == 0) {
      first = mine.get();
      second = theirs.get();
      EXPECT_NE(first, second);
    }
    EXPECT_EQ(mine.get(), first);
    EXPECT_EQ(theirs.get(), second);
  }
  EXPECT_EQ(connects_, 2);
  // A probe that has to open a connection passes the failure on to its caller.
  EXPECT_THROW(pool.probe(settingsFor(Driver::Sqlite, dir_.file("missing.db"))), DbError);
}

// The wait reads the process clock: a manual clock decides when it ends.
TEST_F(PoolTest, AtTheLimitWaitsForAConnectionThenGivesUpAndSaysSo) {
  // The clock is replaced before the pool exists and until after it is gone, so no wait in this
  // test depends on real time.
  common::ManualClock clock;
  common::ScopedClock scoped(clock);
  std::vector<std::string> diagLines;
  auto previous = common::setDiagWriter([&](const std::string& l) { diagLines.push_back(l); });
  ConnectionPool pool(1, {}, std::chrono::seconds(30));
  // Takes the only slot, which forces every later borrow to wait.
  PooledConnection held = pool.borrow(settings_);

  // The borrower runs on its own thread and returns the error text, so the comparison is made on
  // the test's thread.
  auto givingUp = std::async(std::launch::async, [&]() -> std::string {
    try {
      pool.borrow(settings_);
      return "(borrowed)";
    } catch (const DbError& e) {
      return e.what();
    }
  });
  while (clock.waiters() == 0) std::this_thread::yield();
  // The waiter is known to be registered with the clock by now. 29 seconds leave it one short, and
  // the next step brings it to exactly the 30 second limit.
  clock.advance(std::chrono::seconds(29));
  clock.advance(std::chrono::seconds(1));
  // get() also waits for the borrower to finish, so diagLines is no longer written to when it is
  // read below.
  EXPECT_EQ(givingUp.get(), "Connection pool exhausted: 1 connections in use");
  // Put back before the ASSERT, which would leave the test early and keep a writer that refers to
  // a dead local.
  common::setDiagWriter(previous);
  ASSERT_EQ(diagLines.size(), 1u);
  EXPECT_THAT(diagLines[0], HasSubstr("WARN  db: connection pool exhausted: 1 connections"));

  auto waiting = std::async(std::launch::async, [&] { return pool.borrow(settings_); });
  while (clock.waiters() == 0) std::this_thread::yield();
  Connection* first = held.get();
  // The clock is not moved this time: the waiter can be served only by the connection coming back,
  // not by the time running out.
  held.release();
  PooledConnection next = waiting.get();
  EXPECT_EQ(next.get(), first);
  EXPECT_EQ(pool.openCount(), 1u);
}

TEST_F(PoolTest, AtTheLimitAnIdleConnectionOfOtherSettingsMakesRoom) {
  std::string other = dir_.file("other.db");
  createDatabase(other, kItemSchema);
  // The short wait lets a pool that fails to make room give up after a tenth of a second.
  ConnectionPool pool(1, {}, std::chrono::milliseconds(100));
  // Leaves the single slot filled with an idle connection for the first file, which is of no use
  // to the next borrower.
  pool.borrow(settings_).release();
  PooledConnection b = pool.borrow(settingsFor(Driver::Sqlite, other));
  EXPECT_TRUE(b);
  // Still 1: the idle connection was closed to make room, and the limit was not exceeded.
  EXPECT_EQ(pool.openCount(), 1u);
}

TEST_F(PoolTest, ABrokenConnectionIsDroppedNotReused) {
  ConnectionPool pool(2, [&](Connection&) { ++connects_; });
  Connection* first = nullptr;
  {
    PooledConnection c = pool.borrow(settings_);
    first = c.get();
    // Marked while borrowed; the pool acts on it when the block ends and the connection comes
    // back.
    c->markBroken();
  }
  EXPECT_EQ(pool.openCount(), 0u);
  PooledConnection next = pool.borrow(settings_);
  // The hook count is compared and not the address, because a new connection may be placed where
  // the dropped one was.
  EXPECT_EQ(connects_, 2);
  (void)first;
}

TEST_F(PoolTest, AConnectionGivenBackInATransactionIsRolledBack) {
  ConnectionPool pool(2);
  {
    PooledConnection c = pool.borrow(settings_);
    c->beginTransaction();
    // The insert succeeds inside the transaction and nothing commits it, so the row can vanish
    // only through a rollback.
    c->executeDirect("INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')");
  }
  PooledConnection c = pool.borrow(settings_);
  EXPECT_FALSE(c->inTransaction());
  Query q(*c, "SELECT COUNT(*) AS N FROM ITEM");
  q.open();
  EXPECT_EQ(q.fieldByName("N").asInt(), 0);
}

TEST_F(PoolTest, AFailingAfterConnectFailsTheBorrowAndFreesTheSlot) {
  // The limit of 1 is the point: if the failed borrow kept its slot, the second one would wait for
  // it and never reach the hook.
  ConnectionPool pool(1, [&](Connection& c) {
    ++connects_;
    c.executeDirect("SET ROLE VELMORA_USER IDENTIFIED BY x");  // not SQLite
  });
  EXPECT_THROW(pool.borrow(settings_), DatabaseError);
  EXPECT_EQ(pool.openCount(), 0u);
  EXPECT_THROW(pool.borrow(settings_), DatabaseError);
  // Two hook runs show that the second borrow opened a connection of its own and failed for the
  // same reason, not for lack of a slot.
  EXPECT_EQ(connects_, 2);
}

TEST_F(PoolTest, ConcurrentBorrowersNeverExceedTheLimit) {
  ConnectionPool pool(3);
  // The first connection switches the new file to log mode, as the ERP's
  // files already are. Several first connections racing for that switch can
  // be refused at once (SQLite's deadlock rule), which is not this test's case.
  pool.borrow(settings_).release();
  // inUse is the number of borrowers holding a connection right now, peak the highest value any
  // thread has seen.
  std::atomic<int> inUse{0}, peak{0};
  std::vector<std::thread> threads;
  // Six threads compete for three connections, 20 times each, so 120 borrows pass through the
  // limit.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        PooledConnection c = pool.borrow(settings_);
        // Counted after the borrow and taken off before the connection goes back, so inUse can
        // never be higher than the number really held.
        int now = ++inUse;
        int seen = peak.load();
        // Raises peak to now unless it is already as high. A failed exchange loads the current
        // peak into seen: with now = 2 and another thread storing 3, the loop ends and the 3
        // stays.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        Query q(*c, "SELECT COUNT(*) AS N FROM ITEM");
        q.open();
        --inUse;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(peak.load(), 3);
  EXPECT_LE(pool.openCount(), 3u);
}

TEST(OpenConnection, AMissingDatabaseIsAnErrorAndIsNotCreated) {
  TempDir dir;
  std::string file = dir.file("missing.db");
  try {
    openConnection(settingsFor(Driver::Sqlite, file));
    FAIL() << "opened a missing database";
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "unable to open database file");
  }
  // The failed open must not leave an empty file behind, which a later open would accept as a
  // database.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_THROW(openConnection(settingsFor(Driver::Sqlite, "")), DatabaseError);
}

TEST(OpenConnection, AFileThatIsNoDatabaseIsAnError) {
  TempDir dir;
  std::string file = dir.file("junk.db");
  // The stream is a temporary, closed at the end of this statement, so all 4096 bytes are in the
  // file before it is opened.
  std::ofstream(file) << std::string(4096, 'x');
  try {
    // SQLite looks at a file's header on the first read, not in its open call, so opening a
    // connection has to touch the content for the error to appear here.
    openConnection(settingsFor(Driver::Sqlite, file));
    FAIL() << "opened a junk file";
  } catch (const DatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("not a database"));
  }
}

TEST(OpenConnection, UnknownDriverIsRefused) {
  ConnectionSettings s;
  s.driver = "ora";
  EXPECT_THROW(openConnection(s), DbError);
}

TEST(OpenConnection, OdbcReportsTheDriverManagersMessageWithoutThePassword) {
  ConnectionSettings s;
  s.driver = "odbc";
  // A name no data source has: the driver manager itself refuses it, so no database driver is
  // needed for this test.
  s.database = "NoSuchDsn";
  s.userName = "U";
  s.password = "secret-pw";
  try {
    openConnection(s);
    FAIL() << "connected to a missing DSN";
  } catch (const DatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Data source name not found"));
    EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("secret-pw")));
  }
}

class LoginHook : public ::testing::Test {
 protected:
  // The login check is process-wide and the test's lambda refers to its locals. It is removed here
  // so that later tests do not call into them.
  void TearDown() override { sqlite::setLoginCheck({}); }
};

TEST_F(LoginHook, RunsWithTheConfiguredUserAndItsRefusalIsTheConnectionError) {
  TempDir dir;
  std::string file = dir.file("erp.db");
  createDatabase(file, kItemSchema);
  std::string seenUser, seenPassword;
  sqlite::setLoginCheck([&](sqlite3* handle, const std::string& user, const std::string& pw) {
    // An ASSERT in the lambda leaves only the lambda, not the test.
    ASSERT_NE(handle, nullptr);
    seenUser = user;
    seenPassword = pw;
    if (pw != "velmora")
      throw std::runtime_error("ORA-01017: invalid username/password; logon denied");
  });
  ConnectionSettings s = settingsFor(Driver::Sqlite, file);
  s.userName = "VELMORA";
  s.password = "velmora";
  EXPECT_NO_THROW(openConnection(s));
  EXPECT_EQ(seenUser, "VELMORA");
  EXPECT_EQ(seenPassword, "velmora");
  s.password = "wrong";
  try {
    openConnection(s);
    FAIL() << "login accepted";
  } catch (const DatabaseError& e) {
    // The hook throws a runtime_error; the caller gets its text unchanged, but as a DatabaseError.
    EXPECT_STREQ(e.what(), "ORA-01017: invalid username/password; logon denied");
  }
}

TEST(ConnectionStrings, DsnOrFullStringWithBracedValues) {
  // The password contains a semicolon, which would end the value early; the braces keep it whole.
  EXPECT_EQ(odbc::connectionString("ERP", "U", "p;w"), "DSN=ERP;UID=U;PWD={p;w};");
  EXPECT_EQ(odbc::connectionString("Driver=SQLite3;Database=/x.db", "", ""),
            "Driver=SQLite3;Database=/x.db;");
}

// Failures that leave the session unusable for good are told apart from
// ones that only fail the statement: the pool drops the connection for the
// first kind only.
TEST(LostSessions, ConnectionStatesAndOracleLostSessionErrors) {
  // The first two rows carry no ORA number and are lost by their state alone. HY000 is a general
  // error state that appears with both results, so there the number in the message decides.
  const struct {
    const char* state;
    const char* message;
    bool lost;
  } rows[] = {
      {"08S01", "[unixODBC]Communication link failure", true},
      {"08003", "Connection not open", true},
      {"HY000", "[Oracle][ODBC][Ora]ORA-03113: end-of-file on communication channel", true},
      {"HY000", "[Oracle][ODBC][Ora]ORA-03114: not connected to ORACLE", true},
      {"HY000", "[Oracle][ODBC][Ora]ORA-03135: connection lost contact", true},
      {"HY000", "[Oracle][ODBC][Ora]ORA-00028: your session has been killed", true},
      {"HY000", "[Oracle][ODBC][Ora]ORA-02396: exceeded maximum idle time, please connect again",
       true},
      {"HY000",
       "[Oracle][ODBC][Ora]ORA-16000: database or pluggable database open for read-only "
       "access",
       true},
      {"23000", "[Oracle][ODBC][Ora]ORA-00001: unique constraint (X) violated", false},
      {"HY000", "[Oracle][ODBC][Ora]ORA-01403: no data found", false},
      {"42S02", "[Oracle][ODBC][Ora]ORA-00942: table or view does not exist", false},
      {"", "", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(odbc::meansLostSession(row.state, row.message), row.lost)
        << row.state << " " << row.message;
  }
}

// A statement that leaves state in the database session marks the
// connection; the pool resets it before the next borrower, or closes it.
constexpr Statement kRemember{"Remember", "begin remember; end;",
                              "CREATE TEMP TABLE IF NOT EXISTS REMEMBERED (X)", true};

TEST_F(PoolTest, ASessionChangedByACallIsResetBeforeTheNextBorrower) {
  int resets = 0;
  // The reset undoes exactly what kRemember leaves behind, a temporary table that lives as long as
  // its connection.
  ConnectionPool pool(1, {}, kDefaultPoolWait, [&](Connection& c) {
    ++resets;
    c.executeDirect("DROP TABLE IF EXISTS temp.REMEMBERED");
  });
  Connection* first = nullptr;
  {
    PooledConnection c = pool.borrow(settings_);
    first = c.get();
    Query(*c, kRemember).execute();
    EXPECT_TRUE(c->sessionChanged());
  }
  // Already 1 before anyone borrows again: the reset runs when the connection is given back.
  EXPECT_EQ(resets, 1);
  PooledConnection c = pool.borrow(settings_);
  EXPECT_EQ(c.get(), first);
  EXPECT_FALSE(c->sessionChanged());
  // A temporary table is visible only to its own connection. Since this is the same one as before,
  // a count of 0 shows that the reset dropped it.
  Query q(*c, "SELECT COUNT(*) AS N FROM sqlite_temp_master WHERE name = 'REMEMBERED'");
  q.open();
  EXPECT_EQ(q.fieldByName("N").asInt(), 0);
}

TEST_F(PoolTest, ASessionChangedWithoutAResetIsClosed) {
  ConnectionPool pool(1, [&](Connection&) { ++connects_; });
  {
    PooledConnection c = pool.borrow(settings_);
    Query(*c, kRemember).execute();
  }
  // With no reset to run, the pool cannot hand the changed session to another borrower and closes
  // it on return.
  EXPECT_EQ(pool.openCount(), 0u);
  PooledConnection c = pool.borrow(settings_);
  EXPECT_EQ(connects_, 2);
}

TEST_F(PoolTest, AFailedResetClosesTheConnection) {
  ConnectionPool pool(
      1, [&](Connection&) { ++connects_; }, kDefaultPoolWait,
      [](Connection&) { throw DatabaseError("reset refused"); });
  {
    PooledConnection c = pool.borrow(settings_);
    Query(*c, kRemember).execute();
  }
  // The exception from the reset does not leave the block above, where the connection is given
  // back by a destructor; it only costs the pool that connection.
  EXPECT_EQ(pool.openCount(), 0u);
}

// A file that cannot be written (opened read-only, as SQLite does for a
// file without write permission) fails writes; the connection is not kept,
// so once the file can be written again the next borrower writes.
TEST_F(PoolTest, AReadOnlyConnectionIsDroppedAndTheNextOneWrites) {
  // Another connection keeps the file in WAL mode with its shared memory.
  std::unique_ptr<Connection> keeper = openConnection(settings_);
  ConnectionPool pool(2);
  {
    // Declared before the connection and so destroyed after it: the connection goes back while
    // files still open read-only, and the next borrow opens normally.
    ReadOnlyFiles readOnly;
    PooledConnection c = pool.borrow(settings_);
    try {
      c->executeDirect("INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')");
      // ADD_FAILURE lets the test go on to the checks below, where FAIL would return.
      ADD_FAILURE() << "a read-only file took a write";
    } catch (const DatabaseError& e) {
      EXPECT_THAT(e.what(), HasSubstr("readonly"));
    }
    // The failed write alone makes the connection count as dead, before the pool gets it back.
    EXPECT_FALSE(c->isAlive());
  }
  EXPECT_EQ(pool.openCount(), 0u);
  PooledConnection c = pool.borrow(settings_);
  c->executeDirect("INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')");
  Query q(*c, "SELECT COUNT(*) AS N FROM ITEM");
  q.open();
  // The same ID is inserted as in the refused attempt; exactly one row shows that the first
  // attempt left nothing behind.
  EXPECT_EQ(q.fieldByName("N").asInt(), 1);
}

}  // namespace
}  // namespace trelvo::db::test
