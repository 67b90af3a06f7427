#pragma once
// Runs the trelvo-checkout program (beside the test program) in a clean
// folder holding only a config.ini for the test's ERP, capturing its
// standard output, standard error and exit status.

#include <filesystem>
#include <string>
#include <vector>

namespace trelvo::payment::test {

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
  // Line i of the standard output (without its line break), or empty.
  std::string line(std::size_t i) const;
};

class CommandFolder {
 public:
  explicit CommandFolder(const std::string& databasePath);
  ~CommandFolder();
  CommandFolder(const CommandFolder&) = delete;
  CommandFolder& operator=(const CommandFolder&) = delete;

  CommandRun run(const std::vector<std::string>& args) const;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace trelvo::payment::test
