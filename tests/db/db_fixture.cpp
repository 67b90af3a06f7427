/*
 * Gives the database tests a scratch directory, a SQLite file built from a script, and a
 * connection to that file. The same file can be opened directly or through ODBC, so DriverTest
 * runs one set of tests over both drivers. SetUp creates the file first, since the connection is
 * made to an existing database.
 */
#include "db_fixture.h"

#include <stdlib.h>

namespace trelvo::db::test {

// SQLite accepts type names it does not know, so Oracle-style names such as VARCHAR2 and NUMBER
// can be declared here.
const char* const kItemSchema = R"(
CREATE TABLE ITEM (
  ID NUMBER(9) PRIMARY KEY,
  CODE VARCHAR2(20) NOT NULL UNIQUE,
  NAME VARCHAR2(60),
  NOTES CLOB,
  QTY NUMBER(4),
  BIG NUMBER(15),
  PRICE NUMBER(15,2),
  RATE FLOAT,
  AMOUNT MONEY,
  ACTIVE BOOLEAN,
  CREATED DATE,
  STAMP TIMESTAMP,
  BORN DATEONLY,
  AT_TIME TIME,
  PHOTO BLOB,
  RAW_NUMBER NUMBER
);
)";

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "trelvo-db-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void createDatabase(const std::string& file, const std::string& script) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  char* error = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
  // The text is copied before the calls below release the message and the handle that own it.
  std::string message = error ? error : (db ? sqlite3_errmsg(db) : "open failed");
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("test database: " + message);
}

const char* driverName(Driver d) {
  return d == Driver::Sqlite ? "sqlite" : "odbc";
}

ConnectionSettings settingsFor(Driver d, const std::string& file) {
  ConnectionSettings s;
  s.driver = driverName(d);
  s.dialect = Dialect::Sqlite;
  // Both drivers end at the same SQLite file, which is why the dialect above is Sqlite even for
  // ODBC.
  s.database = d == Driver::Sqlite ? file : "Driver=SQLite3;Database=" + file + ";";
  return s;
}

std::unique_ptr<Connection> tryOpen(Driver d, const std::string& file, std::string& skipReason) {
  try {
    return openConnection(settingsFor(d, file));
  } catch (const DatabaseError& e) {
    std::string m = e.what();
    // unixODBC's texts for a driver that is not installed or cannot load.
    if (d == Driver::Odbc && (m.find("Data source name not found") != std::string::npos ||
                              m.find("Can't open lib") != std::string::npos ||
                              m.find("file not found") != std::string::npos)) {
      skipReason = "SQLite3 ODBC driver not available: " + m;
      return nullptr;
    }
    // Other errors go on to the caller, so a real failure is not reported as a skipped test.
    throw;
  }
}

void DriverTest::SetUp() {
  file_ = dir_.file("test.db");
  createDatabase(file_, kItemSchema);
  std::string reason;
  conn_ = tryOpen(GetParam(), file_, reason);
  if (!conn_) GTEST_SKIP() << reason;
}

std::string driverTestName(const ::testing::TestParamInfo<Driver>& info) {
  return driverName(info.param);
}

}  // namespace trelvo::db::test
