/*
 * Runs a program through posix_spawn with its output redirected to two files, which out() and
 * err() read afresh on each call. The process id ties the methods together: it is set by the
 * constructor, used by signal() and cleared once wait() has reaped the child. The destructor kills
 * and reaps whatever has not been waited for.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace trelvo::testing {

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

fs::path programBeside(const std::string& name) {
  // Resolves the running executable through /proc, so the result does not depend on the current
  // folder.
  return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& args,
                           const fs::path& workDir,
                           const std::map<std::string, std::string>& extraEnv,
                           const fs::path& outputDir)
    : outFile_((outputDir.empty() ? workDir : outputDir) / ".child.out"),
      errFile_((outputDir.empty() ? workDir : outputDir) / ".child.err") {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  // These pointers lead into the strings of argv, which must not change until the spawn is done.
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Inherited entries that extraEnv redefines are left out, so the child does not see the same
    // name twice.
    if (!extraEnv.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [k, v] : extraEnv) env.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // File actions run in the order added: the output files are opened before the change of folder,
  // so relative paths to them still resolve from the parent's folder.
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program.string());
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

int ChildProcess::wait() {
  int status = 0;
  if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
  // A reaped id may be reused by the system, so signal() and the destructor must no longer act on
  // it; a second wait() returns -1.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ChildProcess::out() const {
  return readFile(outFile_);
}

std::string ChildProcess::err() const {
  return readFile(errFile_);
}

}  // namespace trelvo::testing
