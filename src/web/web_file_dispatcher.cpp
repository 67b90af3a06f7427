/*
 * Maps request paths to files below a root folder and answers with their content.
 * resolveStaticFile checks in order the escapes in the raw text, the decoded segments, the
 * extension and finally the location after links are followed. Its StaticFile goes to
 * sendStaticFile, which looks at the file on disk and chooses between 404, 304, 500 and 200. A
 * path that fails a check yields nothing, so the caller can try another answer.
 */
#include "web/web_file_dispatcher.h"

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "web/http_date.h"

namespace trelvo::web {

namespace fs = std::filesystem;

namespace {

struct TypeRow {
  std::string_view extension;
  std::string_view contentType;
};

constexpr std::array<TypeRow, 9> kTypeTable = {{
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"png", "image/x-png"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"gif", "image/gif"},
}};

constexpr std::string_view kTemplatesFolder = "templates";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Escapes that could smuggle a separator, a dot segment or a NUL past the
// segment checks are refused rather than decoded.
bool hasForbiddenEscape(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') continue;
    std::string c;
    // "%2e" is refused because it decodes to a dot; "%20" passes and becomes a blank later.
    if (!http::percentDecode(raw.substr(i, 3), c) || c.size() != 1) return true;
    if (c[0] == '.' || c[0] == '/' || c[0] == '\\' || c[0] == '\0') return true;
  }
  return false;
}

std::vector<std::string_view> splitSegments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // At the last segment slash is npos, and substr clamps the huge length to the end. Even an
    // empty path gives one entry, so back() on the result is valid.
    out.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// True when `p` is `root` or below it, compared by path components.
bool isInside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty() && std::next(r) == root.end()) break;  // trailing separator of the root
    // A sibling such as /srv/web2 is not inside /srv/web, although its text begins alike.
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

// Looks at the first component only, so a folder of that name deeper down is not affected.
bool inTemplatesFolder(const fs::path& relative) {
  return !relative.empty() && http::iequals(relative.begin()->string(), kTemplatesFolder);
}

}  // namespace

std::string contentTypeOf(std::string_view extension) {
  for (const auto& row : kTypeTable) {
    if (http::iequals(row.extension, extension)) return std::string(row.contentType);
  }
  return {};
}

std::optional<StaticFile> resolveStaticFile(const fs::path& canonicalRoot,
                                            std::string_view rawPath) {
  if (rawPath.empty() || rawPath.front() != '/') return std::nullopt;
  rawPath.remove_prefix(1);
  if (hasForbiddenEscape(rawPath)) return std::nullopt;
  std::string decoded;
  if (!http::percentDecode(rawPath, decoded)) return std::nullopt;
  if (decoded.find('\\') != std::string::npos || decoded.find('\0') != std::string::npos)
    return std::nullopt;

  // An empty segment would make "//etc/passwd" absolute or hide a folder name.
  const auto segments = splitSegments(decoded);
  for (std::string_view s : segments) {
    if (s.empty() || s == "." || s == "..") return std::nullopt;
  }
  const std::string_view name = segments.back();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // For "a.min.js" the extension is "js"; a name ending in a dot has an empty one, which no table
  // row matches.
  std::string type = contentTypeOf(name.substr(dot + 1));
  if (type.empty()) return std::nullopt;

  const fs::path relative(decoded);
  if (relative.is_absolute() || inTemplatesFolder(relative)) return std::nullopt;

  // Links are followed before the checks, so one that leads outside the
  // root or into the templates folder is refused too.
  std::error_code ec;
  // weakly_canonical accepts a path whose end does not exist, so a missing file still resolves and
  // gets its 404 from sendStaticFile.
  const fs::path resolved = fs::weakly_canonical(canonicalRoot / relative, ec);
  if (ec || !isInside(canonicalRoot, resolved)) return std::nullopt;
  if (inTemplatesFolder(resolved.lexically_relative(canonicalRoot))) return std::nullopt;

  return StaticFile{resolved, std::string(name), std::move(type)};
}

bool readWholeFile(const fs::path& file, std::string& content) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void sendStaticFile(const StaticFile& f, const http::Request& req, http::Response& res,
                    const FileReader& read) {
  struct stat st {};
  // Directories and devices get 404 too, even when their name has a listed extension.
  if (::stat(f.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    res.status = 404;
    res.headers.set("Content-Type", "text/html");
    res.body = "<html><body><h1>404 Not Found</h1></body></html>";
    return;
  }
  const std::string lastModified = formatHttpDate(st.st_mtime);
  res.headers.set("Last-Modified", lastModified);

  const std::string since = req.headers.get("If-Modified-Since");
  if (!since.empty()) {
    const auto t = parseHttpDate(since);
    // Tested for equality, so a file replaced by an older copy is sent again. Both values are
    // whole seconds.
    if (t && *t == st.st_mtime) {
      res.status = 304;
      res.body.clear();
      return;
    }
  }

  std::string content;
  if (!read(f.file, content)) {
    res.status = 500;
    // The date belongs to the file's content, which this answer does not hold.
    res.headers.remove("Last-Modified");
    res.headers.set("Content-Type", "text/plain");
    res.body = "Cannot read file \"" + f.fileName + "\".";
    return;
  }

  std::string type = f.contentType;
  // Without the mark no charset is declared and the bytes go out unchanged. With it, a 10-byte
  // file is sent as 7 bytes.
  if (type.starts_with("text/") && content.starts_with(kUtf8Bom)) {
    content.erase(0, kUtf8Bom.size());
    type += "; charset=utf-8";
  }
  res.status = 200;
  res.headers.set("Content-Type", std::move(type));
  // HEAD gets the body too: the listener sends its length and drops it.
  res.body = std::move(content);
}

}  // namespace trelvo::web
