#include "db/config.h"

#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "common/diag_log.h"
#include "db/text_util.h"

namespace trelvo::db {

namespace {

// Sections and keys are case-insensitive, as in the Windows INI format; the
// first occurrence of a key wins.
class IniFile {
 public:
  explicit IniFile(const std::string& path) {
    // < 0: the file could not be opened; > 0: a bad line, the lines before
    // it are read anyway. Either way an absent key is empty text. Only the
    // line number is logged: a line may hold a password.
    const int rc = ini_parse(path.c_str(), &IniFile::handler, this);
    if (rc < 0) {
      common::diagWarn("config", path + ": cannot be read; every setting takes its default");
    } else if (rc > 0) {
      common::diagWarn("config", path + ": line " + std::to_string(rc) +
                                     " is not a valid setting; the lines after it are read");
    }
  }

  std::map<std::string, std::string> section(std::string_view name) const {
    const std::string prefix = toUpperAscii(name) + '\n';
    std::map<std::string, std::string> keys;
    for (auto it = values_.lower_bound(prefix);
         it != values_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      keys.emplace(it->first.substr(prefix.size()), it->second);
    }
    return keys;
  }

  std::string get(std::string_view section, std::string_view key,
                  const std::string& fallback) const {
    auto it = values_.find(toUpperAscii(section) + '\n' + toUpperAscii(key));
    return it == values_.end() ? fallback : it->second;
  }

 private:
  static int handler(void* user, const char* section, const char* name, const char* value) {
    auto* self = static_cast<IniFile*>(user);
    // emplace leaves an existing entry untouched, which is what makes the first occurrence win.
    self->values_.emplace(toUpperAscii(section) + '\n' + toUpperAscii(name), value ? value : "");
    // Nonzero tells inih that the line was accepted; 0 would be reported as an error on that line.
    return 1;
  }

  std::map<std::string, std::string> values_;
};

void readSeparator(const IniFile& ini, const char* key, char& target) {
  std::string v = ini.get("Regional", key, "");
  // Only the first byte counts: "; " gives ';'. Empty text keeps the default.
  if (!v.empty()) target = v.front();
}

// A positive whole number; anything else keeps the default and is reported.
template <typename Count>
void readCount(const IniFile& ini, const char* section, const char* key, Count& target) {
  const std::string text = ini.get(section, key, "");
  if (text.empty()) return;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Each test stops a different input: the end check "16MB" or "abc", errno a number too large for
  // long long, and the last one 0 or "-5".
  if (*end == '\0' && errno == 0 && value > 0) {
    target = static_cast<Count>(value);
    return;
  }
  common::diagWarn("config", std::string(section) + "/" + key +
                                 " is not a positive whole number; the default " +
                                 std::to_string(target) + " is used");
}

void readLogSettings(const IniFile& ini, DatabaseConfig& config) {
  readCount(ini, "Log", "MaxLines", config.logMaxLines);
  // Starts from the current setting, so an absent or refused key writes the same number back.
  auto hours = static_cast<long long>(config.logRetention.maxAge.count());
  readCount(ini, "Log", "DocumentMaxAgeHours", hours);
  config.logRetention.maxAge = std::chrono::hours(hours);
  std::uint64_t megabytes = config.logRetention.maxBytes >> 20;
  readCount(ini, "Log", "DocumentMaxMB", megabytes);
  // Back from units of 1024 * 1024 bytes: DocumentMaxMB=5 becomes 5 << 20 = 5242880 bytes.
  config.logRetention.maxBytes = megabytes << 20;
}

}  // namespace

// Covers the same five members that operator== compares. A member added to one must suit the
// other: equal settings must hash equally.
std::size_t ConnectionSettingsHash::operator()(const ConnectionSettings& s) const {
  std::hash<std::string> h;
  std::size_t seed = h(s.driver);
  for (const std::string* part : {&s.database, &s.userName, &s.password}) {
    // The shifts make the position of a part matter, so swapping user name and password normally
    // changes the result.
    seed ^= h(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed ^ static_cast<std::size_t>(s.dialect);
}

namespace {

DatabaseConfig parseDatabaseConfig(const std::string& path) {
  DatabaseConfig config;
  IniFile ini(path);
  auto& c = config.connection;
  c.database = ini.get("Server", "Database", "");
  c.userName = ini.get("Server", "User_Name", "");
  c.password = ini.get("Server", "Password", "");
  // An unknown driver name is kept, so that connecting names it.
  std::string driver = toLowerAscii(ini.get("Server", "Driver", ""));
  c.driver = driver.empty() ? "sqlite" : driver;
  if (c.driver == "sqlite") {
    c.dialect = Dialect::Sqlite;
  } else {
    c.dialect = equalsIgnoreCase(ini.get("Server", "Dialect", "oracle"), "sqlite")
                    ? Dialect::Sqlite
                    : Dialect::Oracle;
  }
  config.rolePassword = ini.get("Server", "RolePassword", kDefaultRolePassword);
  readCount(ini, "Server", "PoolSize", config.poolSize);
  readCount(ini, "Server", "MaxSessions", config.maxSessions);
  readCount(ini, "Server", "DrainSeconds", config.drainSeconds);
  readCount(ini, "Server", "StopTimeoutSeconds", config.stopTimeoutSeconds);
  readCount(ini, "Server", "MaxSessionsPerPeer", config.maxSessionsPerPeer);
  readCount(ini, "Server", "MaxConnectionsPerPeer", config.maxConnectionsPerPeer);
  readLogSettings(ini, config);
  config.metricsAllow = ini.get("Metrics", "Allow", "");

  if (const char* pw = std::getenv("TRELVO_DB_PASSWORD")) c.password = pw;
  if (const char* pw = std::getenv("TRELVO_ROLE_PASSWORD")) config.rolePassword = pw;

  readSeparator(ini, "DecimalSeparator", config.regional.decimalSeparator);
  readSeparator(ini, "ThousandSeparator", config.regional.thousandSeparator);
  readSeparator(ini, "DateSeparator", config.regional.dateSeparator);
  readSeparator(ini, "TimeSeparator", config.regional.timeSeparator);
  std::string order = toUpperAscii(ini.get("Regional", "DateOrder", ""));
  if (order == "DMY" || order == "MDY" || order == "YMD") config.regional.dateOrder = order;
  return config;
}

// What tells one state of a file from another.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The password variables of the environment, found in one pass over it
// (the first entry of a name wins, as getenv finds it): every read of the
// cache looks at them.
struct PasswordVariables {
  const char* db = nullptr;
  const char* role = nullptr;
};

// Stops at the first differing character, which for most of the
// environment is the first.
const char* afterPrefix(const char* text, std::string_view prefix) {
  for (const char c : prefix) {
    if (*text != c) return nullptr;
    ++text;
  }
  return text;
}

PasswordVariables passwordVariables() {
  static constexpr std::string_view kPrefix = "TRELVO_";
  static constexpr std::string_view kDb = "DB_PASSWORD=";
  static constexpr std::string_view kRole = "ROLE_PASSWORD=";
  PasswordVariables found;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* name = afterPrefix(*entry, kPrefix);
    if (!name) continue;
    if (const char* db = afterPrefix(name, kDb); db && !found.db) {
      found.db = db;
    } else if (const char* role = afterPrefix(name, kRole); role && !found.role) {
      found.role = role;
    }
  }
  return found;
}

std::optional<std::string> copyOf(const char* value) {
  if (!value) return std::nullopt;
  return std::string(value);
}

bool same(const char* value, const std::optional<std::string>& held) {
  return value ? held && *held == value : !held;
}

// Compared with file times, which the kernel takes from the real clock.
bool settled(const FileStamp& stamp, std::chrono::milliseconds settle) {
  using namespace std::chrono;
  const auto changed = system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(stamp.changed.tv_sec) + nanoseconds(stamp.changed.tv_nsec)));
  return system_clock::now() - changed >= settle;
}

}  // namespace

struct ConfigCache::Entry {
  // Only a kept entry is served without parsing; one whose file was fresh,
  // changing or absent still lends its settings to an equal parse.
  bool kept = false;
  FileStamp stamp;
  std::optional<std::string> dbPassword;
  std::optional<std::string> rolePassword;
  std::shared_ptr<const DatabaseConfig> config;
};

namespace {

std::atomic<std::uint64_t> gCacheIds{1};

}  // namespace

ConfigCache::ConfigCache(std::chrono::milliseconds settle)
    : settle_(settle), id_(gCacheIds.fetch_add(1)) {}

ConfigCache::~ConfigCache() = default;

std::shared_ptr<const DatabaseConfig> ConfigCache::readShared(const std::string& path) {
  // The entry this thread used last, tried before the shared ones: every
  // service instance of a server reads the same file, and an entry is only
  // ever served after its file's state and the variables are checked.
  struct LastRead {
    std::uint64_t cache = 0;
    std::string path;
    std::shared_ptr<const Entry> entry;
  };
  thread_local LastRead last;
  const std::optional<FileStamp> before = stampOf(path);
  const PasswordVariables variables = passwordVariables();
  const auto serves = [&](const std::shared_ptr<const Entry>& e) {
    return e && e->kept && before && e->stamp == *before && same(variables.db, e->dbPassword) &&
           same(variables.role, e->rolePassword);
  };
  const bool mine = last.cache == id_ && last.path == path;
  if (mine && serves(last.entry)) return last.entry->config;
  std::shared_ptr<const Entry> held;
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(path); it != entries_.end()) held = it->second;
  }
  if (serves(held)) {
    last = {id_, path, held};
    return held->config;
  }
  auto entry = std::make_shared<Entry>();
  entry->dbPassword = copyOf(variables.db);
  entry->rolePassword = copyOf(variables.role);
  DatabaseConfig parsed = parseDatabaseConfig(path);
  parses_.fetch_add(1);
  // Settings equal to those held stay one copy, however often the file is
  // parsed: every idle session keeps the settings it read.
  if (held && *held->config == parsed) {
    entry->config = held->config;
  } else {
    entry->config = std::make_shared<const DatabaseConfig>(std::move(parsed));
  }
  // Kept only when the file did not change while it was parsed.
  const std::optional<FileStamp> after = stampOf(path);
  entry->kept = before && after && *before == *after && settled(*after, settle_);
  if (after) entry->stamp = *after;
  {
    std::lock_guard lock(mutex_);
    entries_[path] = entry;
  }
  last = {id_, path, entry};
  return entry->config;
}

namespace {

ConfigCache& processCache() {
  static ConfigCache cache;
  return cache;
}

}  // namespace

DatabaseConfig readDatabaseConfig(const std::string& path) {
  return *processCache().readShared(path);
}

std::shared_ptr<const DatabaseConfig> readSharedDatabaseConfig(const std::string& path) {
  return processCache().readShared(path);
}

std::map<std::string, std::string> readConfigSection(const std::string& path,
                                                     std::string_view section) {
  return IniFile(path).section(section);
}

}  // namespace trelvo::db
