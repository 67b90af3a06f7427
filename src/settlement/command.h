#pragma once
// trelvo-checkout settlement ...: the operator's view of the settlement
// queue, through the queue file that config.ini names (the running server
// takes a retried job within a second).
//   settlement list [failed|pending|running|done]
//   settlement retry JOB|all-failed

#include <ostream>
#include <string>
#include <vector>

namespace trelvo::settlement {

// Exit status: 0 done, 1 failed (unknown job, unreadable queue), 2 usage.
int runSettlementCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         const std::string& configPath = "./config.ini");

void settlementUsage(std::ostream& os);

}  // namespace trelvo::settlement
