/*
 * Starts the checkout program as a separate process and gathers its output and exit status. The
 * constructor makes a uniquely named temporary folder with config.ini in its run subfolder, run
 * launches one process there per call, and the destructor deletes the whole tree. Runs on one
 * folder therefore share the same configuration and database.
 */
#include "payment/checkout_command_run.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "erp/erp_database.h"
#include "payment/checkout_fixture.h"
#include "support/child_process.h"

namespace trelvo::payment::checkout_test {

namespace fs = std::filesystem;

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
  // With an error_code a failed removal is ignored; a filesystem exception leaving a destructor
  // would end the test program.
  fs::remove_all(dir_, ec);
}

CommandRun CommandFolder::run(const std::vector<std::string>& args) const {
  // The output files stay out of the clean folder.
  testing::ChildProcess program(testing::programBeside("trelvo-checkout"), args, dir_ / "run", {},
                                dir_);
  CommandRun r;
  r.status = program.wait();
  r.out = program.out();
  r.err = program.err();
  return r;
}

}  // namespace trelvo::payment::checkout_test
