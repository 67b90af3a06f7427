// The connection pool and opening connections (errors, login hook).

#include "db/pool.h"

#include <gmock/gmock.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "db/odbc/odbc_connection.h"
#include "db/query.h"
#include "db/sqlite_hooks.h"
#include "db_fixture.h"

namespace trelvo::db::test {
namespace {

using ::testing::HasSubstr;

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
  std::atomic<int> connects_{0};
};

TEST_F(PoolTest, ReusesAnIdleConnectionAndRunsAfterConnectOncePerConnection) {
  ConnectionPool pool(4, [&](Connection&) { ++connects_; });
  Connection* first = nullptr;
  {
    PooledConnection c = pool.borrow(settings_);
    first = c.get();
  }
  EXPECT_EQ(pool.idleCount(), 1u);
  PooledConnection again = pool.borrow(settings_);
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(connects_, 1);
  PooledConnection second = pool.borrow(settings_);
  EXPECT_NE(second.get(), first);
  EXPECT_EQ(connects_, 2);
  EXPECT_EQ(pool.openCount(), 2u);
}

TEST_F(PoolTest, OtherSettingsGetTheirOwnConnection) {
  std::string other = dir_.file("other.db");
  createDatabase(other, kItemSchema);
  ConnectionPool pool(4);
  Connection* a = nullptr;
  { a = pool.borrow(settings_).get(); }
  PooledConnection b = pool.borrow(settingsFor(Driver::Sqlite, other));
  EXPECT_NE(b.get(), a);
}

TEST_F(PoolTest, AtTheLimitWaitsForAConnectionThenGivesUp) {
  ConnectionPool pool(1, {}, std::chrono::milliseconds(200));
  PooledConnection held = pool.borrow(settings_);
  EXPECT_THROW(pool.borrow(settings_), DbError);

  std::thread giver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.release();
  });
  PooledConnection next = pool.borrow(settings_);
  giver.join();
  EXPECT_TRUE(next);
  EXPECT_EQ(pool.openCount(), 1u);
}

TEST_F(PoolTest, AtTheLimitAnIdleConnectionOfOtherSettingsMakesRoom) {
  std::string other = dir_.file("other.db");
  createDatabase(other, kItemSchema);
  ConnectionPool pool(1, {}, std::chrono::milliseconds(100));
  pool.borrow(settings_).release();
  PooledConnection b = pool.borrow(settingsFor(Driver::Sqlite, other));
  EXPECT_TRUE(b);
  EXPECT_EQ(pool.openCount(), 1u);
}

TEST_F(PoolTest, ABrokenConnectionIsDroppedNotReused) {
  ConnectionPool pool(2, [&](Connection&) { ++connects_; });
  Connection* first = nullptr;
  {
    PooledConnection c = pool.borrow(settings_);
    first = c.get();
    c->markBroken();
  }
  EXPECT_EQ(pool.openCount(), 0u);
  PooledConnection next = pool.borrow(settings_);
  EXPECT_EQ(connects_, 2);
  (void)first;
}

TEST_F(PoolTest, AConnectionGivenBackInATransactionIsRolledBack) {
  ConnectionPool pool(2);
  {
    PooledConnection c = pool.borrow(settings_);
    c->beginTransaction();
    c->executeDirect("INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')");
  }
  PooledConnection c = pool.borrow(settings_);
  EXPECT_FALSE(c->inTransaction());
  Query q(*c, "SELECT COUNT(*) AS N FROM ITEM");
  q.open();
  EXPECT_EQ(q.fieldByName("N").asInt(), 0);
}

TEST_F(PoolTest, AFailingAfterConnectFailsTheBorrowAndFreesTheSlot) {
  ConnectionPool pool(1, [&](Connection& c) {
    ++connects_;
    c.executeDirect("SET ROLE VELMORA_USER IDENTIFIED BY x");  // not SQLite
  });
  EXPECT_THROW(pool.borrow(settings_), DatabaseError);
  EXPECT_EQ(pool.openCount(), 0u);
  EXPECT_THROW(pool.borrow(settings_), DatabaseError);
  EXPECT_EQ(connects_, 2);
}

TEST_F(PoolTest, ConcurrentBorrowersNeverExceedTheLimit) {
  ConnectionPool pool(3);
  std::atomic<int> inUse{0}, peak{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        PooledConnection c = pool.borrow(settings_);
        int now = ++inUse;
        int seen = peak.load();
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
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_THROW(openConnection(settingsFor(Driver::Sqlite, "")), DatabaseError);
}

TEST(OpenConnection, AFileThatIsNoDatabaseIsAnError) {
  TempDir dir;
  std::string file = dir.file("junk.db");
  std::ofstream(file) << std::string(4096, 'x');
  try {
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
  void TearDown() override { sqlite::setLoginCheck({}); }
};

TEST_F(LoginHook, RunsWithTheConfiguredUserAndItsRefusalIsTheConnectionError) {
  TempDir dir;
  std::string file = dir.file("erp.db");
  createDatabase(file, kItemSchema);
  std::string seenUser, seenPassword;
  sqlite::setLoginCheck([&](sqlite3* handle, const std::string& user, const std::string& pw) {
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
    EXPECT_STREQ(e.what(), "ORA-01017: invalid username/password; logon denied");
  }
}

TEST(ConnectionStrings, DsnOrFullStringWithBracedValues) {
  EXPECT_EQ(odbc::connectionString("ERP", "U", "p;w"), "DSN=ERP;UID=U;PWD={p;w};");
  EXPECT_EQ(odbc::connectionString("Driver=SQLite3;Database=/x.db", "", ""),
            "Driver=SQLite3;Database=/x.db;");
}

}  // namespace
}  // namespace trelvo::db::test
