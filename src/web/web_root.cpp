/*
 * Picks the web folder by looking for templates/; a failed lookup counts as absent.
 */
#include "web/web_root.h"

#include "web/web_module.h"

namespace trelvo::web {

namespace fs = std::filesystem;

fs::path webRootDir(const fs::path& programDir) {
  std::error_code ec;
  if (fs::is_directory(programDir / "templates", ec)) return programDir;
  // Worked out as text: /opt/bin gives /opt/share/trelvo-server, without following links.
  fs::path installed = (programDir / kInstalledWebDir).lexically_normal();
  if (fs::is_directory(installed / "templates", ec)) return installed;
  return programDir;
}

fs::path webRootDir() {
  return webRootDir(executableDir());
}

}  // namespace trelvo::web
