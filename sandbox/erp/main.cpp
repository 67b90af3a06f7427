// erp-sandbox: creates the embedded ERP database.
//   erp-sandbox init FILE [--user NAME] [--password TEXT] [--role-password TEXT]
//                         [--gateway-url URL] [--gateway-user TEXT]
//                         [--gateway-password TEXT] [--force]

#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "erp/erp_database.h"

namespace {

constexpr const char* kUsage =
    "usage: erp-sandbox init FILE [--user NAME] [--password TEXT] [--role-password TEXT]\n"
    "                             [--gateway-url URL] [--gateway-user TEXT]\n"
    "                             [--gateway-password TEXT] [--force]\n"
    "Creates and seeds an embedded ERP database (default login VELMORA / velmora).\n";

// Returns exit status 2 for a wrong command line, apart from 1 for a failed creation and 0 for
// success or help. An empty problem prints the usage text alone.
int usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "erp-sandbox: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is tested before the count check below, since "erp-sandbox --help" has argc 2 and would
  // otherwise end as an error with status 2.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  if (argc < 3 || std::strcmp(argv[1], "init") != 0) return usage("");
  const std::string path = argv[2];
  trelvo::erp::InitOptions options;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    // --force is the one option without a value, so it is handled before the check that a value
    // follows and may stand last.
    if (arg == "--force") {
      options.force = true;
      continue;
    }
    if (i + 1 >= argc) return usage("missing value after " + arg);
    // Steps i onto the value, so the loop's own ++i then moves to the next option. A repeated
    // option overwrites the earlier value.
    const std::string value = argv[++i];
    if (arg == "--user") {
      options.user = value;
    } else if (arg == "--password") {
      options.password = value;
    } else if (arg == "--role-password") {
      options.rolePassword = value;
    } else if (arg == "--gateway-url") {
      options.gatewayUrl = value;
    } else if (arg == "--gateway-user") {
      options.gatewayUser = value;
    } else if (arg == "--gateway-password") {
      options.gatewayPassword = value;
    } else {
      return usage("unknown option " + arg);
    }
  }
  // Database work starts only after the whole command line has been read, so a bad option ends the
  // run before any file is created.
  try {
    const auto report = trelvo::erp::initDatabase(path, options);
    // Passwords are stored hashed and never printed.
    std::cout << "Created " << report.databasePath << " (login " << options.user << ", gateway "
              << options.gatewayUrl << ")\n"
              << "Sequences in " << report.sequencePath << "\n\nTables:\n";
    for (const auto& t : report.tables) std::cout << "  " << t << "\n";
    std::cout << "\nSequences:\n";
    for (const auto& s : report.sequences) std::cout << "  " << s << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "erp-sandbox: " << e.what() << "\n";
    return 1;
  }
}
