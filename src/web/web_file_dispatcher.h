#pragma once
// WebFileDispatcher1: static files below the program's folder, for GET and
// HEAD. A request path names a file only when its extension is in the type
// table, it stays inside the root (after following links) and it is not in
// the templates folder; every other path is left to the default action.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"

namespace trelvo::web {

// Content type of a file extension (without the dot, any case), or empty.
std::string contentTypeOf(std::string_view extension);

struct StaticFile {
  std::filesystem::path file;  // canonical, inside the root
  std::string fileName;        // last segment of the request path
  std::string contentType;
};

// Maps a raw (percent-encoded) request path to a file the dispatcher may
// serve, or nothing. canonicalRoot must be canonical. Refuses ".." and "."
// segments, empty segments, encoded dots, slashes, backslashes and NUL,
// backslashes, malformed escapes, the templates folder in any letter case,
// and anything that resolves outside the root.
std::optional<StaticFile> resolveStaticFile(const std::filesystem::path& canonicalRoot,
                                            std::string_view rawPath);

// Reads a whole file into `content`; false when it cannot be read.
using FileReader = std::function<bool(const std::filesystem::path&, std::string& content)>;
bool readWholeFile(const std::filesystem::path& file, std::string& content);

// Answers with the file: 404 when it does not exist, 304 when
// If-Modified-Since equals its time, else 200 with Last-Modified; a text
// file's UTF-8 byte-order mark is dropped and "; charset=utf-8" added.
void sendStaticFile(const StaticFile& f, const http::Request& req, http::Response& res,
                    const FileReader& read = readWholeFile);

}  // namespace trelvo::web
