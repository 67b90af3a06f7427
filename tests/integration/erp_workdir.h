#pragma once
// A working directory for service-module tests: a temp folder holding an
// embedded ERP created for the test and, on request, the config.ini that
// names it. The process's working directory is moved into the folder for
// the fixture's lifetime, since the module reads "./config.ini".

#include <filesystem>
#include <map>
#include <string>

namespace trelvo::integration::test {

class ErpWorkDir {
 public:
  ErpWorkDir();
  ~ErpWorkDir();
  ErpWorkDir(const ErpWorkDir&) = delete;
  ErpWorkDir& operator=(const ErpWorkDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  // Puts a copy of the seeded ERP (erp.db), with the sandbox's default
  // logins, in the folder.
  void initErp();
  std::string databasePath() const { return (dir_ / "erp.db").string(); }

  // Writes config.ini: [Server] Database/User_Name/Password for the ERP
  // with the default login, then the extra keys (override or add).
  void writeConfig(const std::map<std::string, std::string>& extra = {});
  // The same, reaching the ERP through the SQLite ODBC driver when odbc is
  // set (the path production takes to Oracle).
  void writeDriverConfig(bool odbc, std::map<std::string, std::string> extra = {});
  void removeConfig();
  // Moves the database aside and puts a file that is not a database in its
  // place (every new connection then fails), or puts it back. Close the
  // pooled connections first.
  void breakDatabase();
  void repairDatabase();

  // Runs a script on the ERP database outside the module (test data).
  void execSql(const std::string& sql) const;
  // The first column of the first row of a query, as text.
  std::string scalar(const std::string& sql) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

// True when a connect failed only because the SQLite ODBC driver is not
// installed on this machine (a test then skips, naming the reason).
bool odbcDriverMissing(const std::string& message);

}  // namespace trelvo::integration::test
