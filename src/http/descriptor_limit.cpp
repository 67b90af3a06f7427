/*
 * Raises the soft descriptor limit, counts the descriptors in use, and derives from both how many
 * connections may be open.
 */
#include "http/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/diag_log.h"

namespace trelvo::http {

namespace {

// Database connections (several files each with WAL), static files, log
// documents and the listening sockets fit in this, or in an eighth of a
// larger limit.
constexpr std::size_t kMinReserve = 32;
constexpr std::size_t kMaxReserve = 1024;

}  // namespace

std::size_t raiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur != lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      common::diagInfo("http", "descriptor limit raised from " + std::to_string(lim.rlim_cur) +
                                   " to " + std::to_string(raised.rlim_cur));
      lim = raised;
    } else {
      common::diagWarn("http", "descriptor limit stays at " + std::to_string(lim.rlim_cur));
    }
  }
  // Unlimited and unreadable both come back as 0, which connectionCap() takes as no limit.
  if (lim.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::size_t>(lim.rlim_cur);
}

std::size_t openDescriptorCount() {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return ec ? 0 : n;
}

std::size_t descriptorReserve(std::size_t limit) {
  // A limit of 1024 keeps 128 free; 100 / 8 = 12 is raised to 32, and 65536 / 8 = 8192 is cut to
  // 1024.
  return std::clamp(limit / 8, kMinReserve, kMaxReserve);
}

std::size_t connectionCap(std::size_t wanted, std::size_t limit, std::size_t inUse) {
  wanted = std::max<std::size_t>(1, wanted);
  if (limit == 0) return wanted;
  const std::size_t taken = inUse + descriptorReserve(limit);
  // Compared before subtracting, because an unsigned difference would wrap. With a limit of 1024
  // and 20 in use, 148 are taken and 876 remain: 1000 wanted gives 876, 500 wanted gives 500.
  const std::size_t room = limit > taken ? limit - taken : 1;
  return std::clamp<std::size_t>(room, 1, wanted);
}

}  // namespace trelvo::http
