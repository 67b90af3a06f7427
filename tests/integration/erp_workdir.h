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
  // Creates the ERP database (erp.db) with the sandbox's default logins.
  void initErp();
  std::string databasePath() const { return (dir_ / "erp.db").string(); }

  // Writes config.ini: [Server] Database/User_Name/Password for the ERP
  // with the default login, then the extra keys (override or add).
  void writeConfig(const std::map<std::string, std::string>& extra = {});
  void removeConfig();

  // Runs a script on the ERP database outside the module (test data).
  void execSql(const std::string& sql) const;
  // The first column of the first row of a query, as text.
  std::string scalar(const std::string& sql) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

}  // namespace trelvo::integration::test
