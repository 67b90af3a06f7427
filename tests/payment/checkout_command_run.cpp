#include "payment/checkout_command_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "erp/erp_database.h"
#include "payment/checkout_fixture.h"

extern char** environ;

namespace trelvo::payment::test {

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path programPath() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "trelvo-checkout";
}

}  // namespace

std::string CommandRun::line(std::size_t i) const {
  std::istringstream in(out);
  std::string l;
  for (std::size_t n = 0; std::getline(in, l); ++n) {
    if (n == i) return l;
  }
  return {};
}

CommandFolder::CommandFolder(const std::string& databasePath) {
  std::random_device rd;
  dir_ = fs::temp_directory_path() /
         ("trelvo-checkout-cmd-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(dir_ / "run");
  std::ofstream ini(dir_ / "run" / "config.ini");
  ini << "[Server]\nDatabase=" << databasePath << "\nUser_Name=" << erp::kDefaultUser
      << "\nPassword=" << kDbPassword << "\nRolePassword=" << kRolePassword << "\n";
}

CommandFolder::~CommandFolder() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

CommandRun CommandFolder::run(const std::vector<std::string>& args) const {
  const fs::path out = dir_ / "stdout";
  const fs::path err = dir_ / "stderr";
  const std::string program = programPath().string();
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, (dir_ / "run").c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  CommandRun r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = readFile(out);
  r.err = readFile(err);
  return r;
}

}  // namespace trelvo::payment::test
