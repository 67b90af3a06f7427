/*
 * Builds JavaScript source from the server's class and method descriptions and installs it as a
 * file. Each exposed class becomes a constructor stored in DSProxy, and writeMethod adds one
 * prototype function per operation, which forwards to connection.call. writeJavaScriptProxy
 * generates the whole text first and then replaces the target by rename. proxyIsStale only
 * compares file times; calling it before writing is left to the caller.
 */
#include "web/proxy_generator.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace trelvo::web {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExcludedClass = "DSMetadata";

struct Verb {
  std::string_view prefix;
  std::string_view method;
};

// The verb that selects an operation is told by its name's prefix.
constexpr std::array<Verb, 3> kPrefixedVerbs = {
    {{"update", "POST"}, {"accept", "PUT"}, {"cancel", "DELETE"}}};

constexpr std::array<std::string_view, 12> kReservedWords = {"break",    "case", "class",  "delete",
                                                             "function", "new",  "return", "switch",
                                                             "this",     "var",  "void",   "with"};

// A JavaScript string literal; JSON's escaping is valid JavaScript.
std::string literal(std::string_view text) {
  return rest::Json(std::string(text)).dump();
}

// Decides whether a name can stand unquoted in the generated script. The casts matter: the cctype
// functions are undefined for negative char values.
bool isIdentifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  }
  for (std::string_view w : kReservedWords) {
    if (s == w) return false;
  }
  return true;
}

void writeMethod(std::string& out, const std::string& className, const rest::ServerMethod& m) {
  std::string_view verb = "GET";
  std::string_view base = m.name;
  for (const Verb& v : kPrefixedVerbs) {
    // The name must be longer than the prefix: "updateItem" gives POST with base "Item", while
    // plain "update" stays a GET named "update".
    if (m.name.size() > v.prefix.size() && std::string_view(m.name).starts_with(v.prefix)) {
      verb = v.method;
      base = std::string_view(m.name).substr(v.prefix.size());
    }
  }
  // GET and DELETE carry every argument in the path; POST and PUT carry the
  // leading text arguments in the path and the rest in the body.
  const bool hasBody = verb == "POST" || verb == "PUT";
  std::string params;
  std::string pathArgs;
  std::string bodyArgs;
  bool inBody = false;
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const auto& p = m.params[i];
    // A name the script could not use as a parameter is replaced by its position, such as "arg1"
    // for the second one.
    const std::string name = isIdentifier(p.name) ? p.name : "arg" + std::to_string(i);
    params += (i ? ", " : "") + name;
    // inBody is never reset, so the split follows the order: for a POST with text a, non-text b
    // and text c, the path list is a and the body list is b, c.
    if (hasBody && p.kind != rest::ParamKind::Text) inBody = true;
    std::string& list = inBody ? bodyArgs : pathArgs;
    list += (list.empty() ? "" : ", ") + name;
  }
  // The property keeps the full name, while the call below sends the name without its verb prefix.
  out += className + ".prototype[" + literal(m.name) + "] = function (" + params + ") {\n";
  out += "  return this.connection.call(" + literal(verb) + ", this.className, " + literal(base) +
         ", [" + pathArgs + "], [" + bodyArgs + "]);\n};\n";
}

}  // namespace

std::string generateJavaScriptProxy(const rest::DSServer& server) {
  std::string out =
      "// Client proxy of the server's REST classes, written by the server;\n"
      "// it is regenerated when the server program is newer. Needs dsrest.js.\n"
      "var DSProxy = DSProxy || {};\n";
  for (const rest::ServerClass& cls : server.classes()) {
    if (cls.name == kExcludedClass) continue;
    const std::string key = literal(cls.name);
    out += "\nDSProxy[" + key + "] = function (connection) {\n";
    out += "  this.connection = connection || new DSRestConnection();\n";
    out += "  this.className = " + key + ";\n};\n";
    const std::string ref = "DSProxy[" + key + "]";
    for (const rest::ServerMethod& m : cls.methods) writeMethod(out, ref, m);
    // A class whose name is no identifier gets no variable and is reached through DSProxy by its
    // quoted name.
    if (isIdentifier(cls.name)) out += "var " + cls.name + " = " + ref + ";\n";
  }
  return out;
}

void writeJavaScriptProxy(const rest::DSServer& server, const fs::path& dir,
                          const std::string& name) {
  // Shared by all threads of the process; the process id in the name separates processes.
  static std::atomic<unsigned> counter{0};
  const fs::path target = dir / name;
  // Unique per writer: two first requests may generate at the same time.
  const fs::path temp = dir / ("." + name + "." + std::to_string(::getpid()) + "." +
                               std::to_string(++counter) + ".tmp");
  const std::string text = generateJavaScriptProxy(server);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write error such as a full disk shows in the test below.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw std::runtime_error("Cannot create file \"" + name + "\".");
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw std::runtime_error("Cannot create file \"" + name + "\".");
  }
}

bool proxyIsStale(const fs::path& file, const fs::path& executable) {
  std::error_code ec;
  // A missing file sets no error and counts as stale; a failed check does not.
  if (!fs::exists(file, ec)) return !ec;
  const auto fileTime = fs::last_write_time(file, ec);
  if (ec) return false;
  const auto exeTime = fs::last_write_time(executable, ec);
  if (ec) return false;
  return fileTime < exeTime;
}

}  // namespace trelvo::web
