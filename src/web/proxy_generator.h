#pragma once
// DSProxyGenerator1: writes the JavaScript client proxy of the exposed
// server classes (all but "DSMetadata"): one client object per class, one
// function per operation, each calling the operation's REST URL through
// the client script js/dsrest.js.

#include <filesystem>
#include <string>

#include "rest/server_class.h"

namespace trelvo::web {

std::string generateJavaScriptProxy(const rest::DSServer& server);

// Writes the proxy as dir/name: first to a temporary file beside it, then
// renamed over the target, so a concurrent reader never sees half a file.
// Throws std::runtime_error when the file cannot be written.
void writeJavaScriptProxy(const rest::DSServer& server, const std::filesystem::path& dir,
                          const std::string& name);

// True when the file is missing, or when both times can be read and the
// file is older than the executable.
bool proxyIsStale(const std::filesystem::path& file, const std::filesystem::path& executable);

}  // namespace trelvo::web
