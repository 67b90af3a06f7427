/*
 * Builds a path prefix from the environment on each call, adding a slash only when missing.
 */
#include "common/temp_dir.h"

#include <cstdlib>

namespace trelvo::common {

std::string GetTempDir() {
  const char* fromEnv = std::getenv("TMPDIR");
  std::string dir = (fromEnv && *fromEnv) ? fromEnv : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace trelvo::common
