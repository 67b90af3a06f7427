#pragma once
// Where the web files (templates/, js/) are: beside the program, as in the
// build tree, or else in the installed share folder
// <program folder>/../share/trelvo-server.

#include <filesystem>

namespace trelvo::web {

inline constexpr const char* kInstalledWebDir = "../share/trelvo-server";

// The first of the two folders that holds templates/; the program's folder
// when neither does (pages then answer that their file is missing).
std::filesystem::path webRootDir(const std::filesystem::path& programDir);

// The same for the running executable.
std::filesystem::path webRootDir();

}  // namespace trelvo::web
