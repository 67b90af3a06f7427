/*
 * Builds the temporary folder, moves the process into it and fills it on request with a database
 * copy and a config.ini. The constructor creates no database, so initErp() has to run before
 * execSql(), scalar() or breakDatabase(). The two SQL helpers open and close a connection of their
 * own on each call, apart from any pool the code under test holds.
 */
#include "integration/erp_workdir.h"

#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

#include "erp/erp_database.h"
#include "erp/routines.h"
#include "support/seeded_erp.h"

namespace trelvo::integration::test {

namespace fs = std::filesystem;

namespace {

// Opens the file for a test's own SQL (routines are installed, so the
// embedded ERP's functions and foreign keys are on).
struct Handle {
  explicit Handle(const std::string& file) {
    // Without SQLITE_OPEN_CREATE a missing file is an error here, not a new, empty database.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      // The text is copied before the close, and the close is done here because a constructor that
      // throws never reaches its destructor.
      std::string msg = sqlite3_errmsg(db);
      sqlite3_close(db);
      throw std::runtime_error("test database: " + msg);
    }
  }
  ~Handle() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

}  // namespace

ErpWorkDir::ErpWorkDir() {
  erp::installRoutines();
  std::random_device rd;
  dir_ = fs::temp_directory_path() /
         ("trelvo-integration-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(dir_);
  previous_ = fs::current_path();
  fs::current_path(dir_);
}

ErpWorkDir::~ErpWorkDir() {
  // The error_code overloads keep the destructor from throwing. The process leaves the folder
  // before it is deleted.
  std::error_code ec;
  fs::current_path(previous_, ec);
  fs::remove_all(dir_, ec);
}

void ErpWorkDir::initErp() {
  trelvo::testing::copySeededErp(databasePath());
}

void ErpWorkDir::writeConfig(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> keys{{"Database", databasePath()},
                                          {"User_Name", erp::kDefaultUser},
                                          {"Password", erp::kDefaultPassword}};
  for (const auto& [k, v] : extra) keys[k] = v;
  std::ofstream out(dir_ / "config.ini", std::ios::trunc);
  out << "[Server]\n";
  for (const auto& [k, v] : keys) out << k << "=" << v << "\n";
}

void ErpWorkDir::writeDriverConfig(bool odbc, std::map<std::string, std::string> extra) {
  if (odbc) {
    // emplace keeps a key the caller already set, so a test can still choose its own Driver or
    // Database. The Database set here then replaces writeConfig()'s plain path.
    extra.emplace("Driver", "odbc");
    extra.emplace("Dialect", "sqlite");
    extra.emplace("Database", "Driver=SQLite3;Database=" + databasePath() + ";");
  }
  writeConfig(extra);
}

bool odbcDriverMissing(const std::string& message) {
  // unixODBC's texts for a driver that is not installed or cannot load.
  return message.find("Data source name not found") != std::string::npos ||
         message.find("Can't open lib") != std::string::npos;
}

void ErpWorkDir::removeConfig() {
  fs::remove(dir_ / "config.ini");
}

void ErpWorkDir::breakDatabase() {
  fs::rename(databasePath(), databasePath() + ".aside");
  std::ofstream(databasePath()) << "not a database, long enough to read as a broken header";
}

void ErpWorkDir::repairDatabase() {
  fs::rename(databasePath() + ".aside", databasePath());
}

void ErpWorkDir::execSql(const std::string& sql) const {
  Handle h(databasePath());
  char* err = nullptr;
  // Execution stops at the first failing statement. Earlier ones stay in effect unless the script
  // opened a transaction itself.
  if (sqlite3_exec(h.db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("test SQL failed: " + msg);
  }
}

std::string ErpWorkDir::scalar(const std::string& sql) const {
  Handle h(databasePath());
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(h.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error("test SQL failed: " + std::string(sqlite3_errmsg(h.db)));
  }
  std::string value;
  // No row, a NULL column and a failed step all come back as "". The text belongs to the
  // statement, so it is copied before the finalize.
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    value = text ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(stmt);
  return value;
}

}  // namespace trelvo::integration::test
