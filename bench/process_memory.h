#pragma once
// The bench process's own resident memory and open descriptors, from /proc.

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace trelvo::bench {

inline long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

inline long openDescriptors() {
  long n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n - 3;  // ".", ".." and the directory itself
}

}  // namespace trelvo::bench
