#pragma once

#include <string>

namespace trelvo::common {

// The directory for temporary files, ending with "/": $TMPDIR when set and
// not empty, else "/tmp/". Callers append a file name directly.
std::string GetTempDir();

}  // namespace trelvo::common
