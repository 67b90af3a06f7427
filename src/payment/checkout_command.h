#pragma once
// The operator command trelvo-checkout: runs one checkout operation for one
// order, as the server would, with the database login of config.ini in the
// working directory. Line 1 of the output is the operation's result ("OK"
// or the failure's text); the gateway's answer follows.

#include <ostream>
#include <string>
#include <vector>

namespace trelvo::payment {

inline constexpr int kCommandOk = 0;
inline constexpr int kCommandFailed = 1;
inline constexpr int kCommandUsage = 2;

// The operations the command offers, in the order --help lists them.
const std::vector<std::string>& checkoutCommandOperations();

// args without the program name. Returns the exit status: 0 when the
// result is "OK", 1 otherwise, 2 for a usage error (usage text on err).
int runCheckoutCommand(const std::vector<std::string>& args, std::ostream& out,
                       std::ostream& err, const std::string& configPath = "./config.ini");

}  // namespace trelvo::payment
