#pragma once
// A program of the build (beside the test program) run as a child process
// in a given folder, with extra environment variables and its standard
// output and error in files (in `outputDir`, by default the working
// folder). A child still running when the object goes
// is killed and reaped.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace trelvo::testing {

// The program `name` beside the running test program.
std::filesystem::path programBeside(const std::string& name);

class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& workDir,
               const std::map<std::string, std::string>& extraEnv = {},
               const std::filesystem::path& outputDir = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void signal(int sig) const;
  pid_t pid() const { return pid_; }
  // Waits for the end; the exit status, or -1 when a signal ended it.
  int wait();
  // What it wrote so far.
  std::string out() const;
  std::string err() const;

 private:
  std::filesystem::path outFile_;
  std::filesystem::path errFile_;
  pid_t pid_ = -1;
};

}  // namespace trelvo::testing
