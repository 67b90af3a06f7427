#pragma once
// Which of `stripes` copies of a shared figure or list the calling thread
// should use: the one of the core it runs on, so threads on different cores
// touch different cache lines. Read from the kernel's per-thread area, no
// system call; a thread that moves mid-way is still correct, only slower.

#include <sched.h>

#include <cstddef>

namespace trelvo::common {

inline std::size_t cpuStripe(std::size_t stripes) noexcept {
  const int cpu = ::sched_getcpu();
  return cpu < 0 ? 0 : static_cast<std::size_t>(cpu) % stripes;
}

}  // namespace trelvo::common
