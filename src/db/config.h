#pragma once
// Database settings from config.ini. Section "Server": "Database",
// "User_Name", "Password" (an absent file, section or key gives empty text),
// "Driver" ("sqlite" by default, or "odbc"; another name is kept and refused
// when connecting), "Dialect" ("oracle" by default
// for odbc, "sqlite" allowed; always sqlite for the sqlite driver),
// "RolePassword" (the application role's password, a setting with the
// built-in default), "PoolSize", "MaxSessions", "MaxSessionsPerPeer",
// "MaxConnectionsPerPeer", "DrainSeconds" and "StopTimeoutSeconds".
// Section "Regional": "DecimalSeparator",
// "ThousandSeparator", "DateSeparator", "TimeSeparator" (first character of
// the value) and "DateOrder" ("DMY", "MDY", "YMD"). Section "Log": "MaxLines"
// (lines the log keeps), "DocumentMaxAgeHours" and "DocumentMaxMB" (log
// documents' retention). Section "Metrics": "Allow" (addresses or networks,
// comma-separated, that may read /metrics besides loopback).
// The environment variables TRELVO_DB_PASSWORD and TRELVO_ROLE_PASSWORD,
// when set, override the two passwords.
//
// For odbc, "Database" is a data source name, or a whole connection string
// when it holds '=' (e.g. "Driver=SQLite3;Database=/x.db;"); user and
// password are added as UID/PWD when not empty.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/adaptive_mutex.h"
#include "common/log_retention.h"
#include "common/regional.h"
#include "db/statement.h"

namespace trelvo::db {

inline constexpr const char* kDefaultRolePassword = "QW7RT2ZK9LMN4PX8VB3CY6DF5GH1J";
inline constexpr std::size_t kDefaultPoolSize = 16;
inline constexpr const char* kDefaultConfigPath = "./config.ini";

// What identifies a database session; the pool key. Never log it: it
// holds the password.
struct ConnectionSettings {
  std::string driver = "sqlite";  // "sqlite" or "odbc"
  std::string database;
  std::string userName;
  std::string password;
  Dialect dialect = Dialect::Sqlite;

  friend bool operator==(const ConnectionSettings&, const ConnectionSettings&) = default;
};

struct ConnectionSettingsHash {
  std::size_t operator()(const ConnectionSettings& s) const;
};

inline constexpr std::size_t kDefaultMaxSessions = 100'000;

struct DatabaseConfig {
  ConnectionSettings connection;
  std::string rolePassword = kDefaultRolePassword;
  std::size_t poolSize = kDefaultPoolSize;
  // Live REST sessions at most ("MaxSessions"); read by the server at
  // start-up, kept here because config.ini is read here.
  std::size_t maxSessions = kDefaultMaxSessions;
  // A stopping server first tells the balancer for this long that it takes
  // no new calls ("DrainSeconds"), then waits at most this long, counted
  // from the stop, for the calls in flight ("StopTimeoutSeconds"). Read at
  // start-up.
  std::size_t drainSeconds = 5;
  std::size_t stopTimeoutSeconds = 30;
  // Of those, one peer address's at most ("MaxSessionsPerPeer"); 0: a tenth.
  std::size_t maxSessionsPerPeer = 0;
  // Connections one peer address may hold ("MaxConnectionsPerPeer"); 0: the
  // listener's default.
  std::size_t maxConnectionsPerPeer = 0;
  common::RegionalSettings regional;
  std::size_t logMaxLines = 20'000;
  common::LogRetention logRetention;
  std::string metricsAllow;

  friend bool operator==(const DatabaseConfig&, const DatabaseConfig&) = default;
};

// Reads the file; never fails (an unreadable file gives the defaults), as
// a missing configuration must surface as the driver's connection error.
// A read is kept and served again while the file stays as it was (see
// ConfigCache): every new REST session reads it.
DatabaseConfig readDatabaseConfig(const std::string& path = kDefaultConfigPath);

// How long after its last change a file is read afresh every time: file
// times move in coarse steps, so a change within the same step as the one
// before it would not show in them.
inline constexpr std::chrono::milliseconds kConfigSettleTime{1000};

// Reads of config files, kept per path while the file is the same file with
// the same size, modification and status-change times, and the password
// variables of the environment hold what they held. A file whose last
// change is more recent than `settle` (or that cannot be read) is parsed
// on every read.
class ConfigCache {
 public:
  explicit ConfigCache(std::chrono::milliseconds settle = kConfigSettleTime);
  ~ConfigCache();
  ConfigCache(const ConfigCache&) = delete;
  ConfigCache& operator=(const ConfigCache&) = delete;
  // The settings of the file; while they stay the same (the file parsed
  // again or not), every reader gets the one copy of them.
  std::shared_ptr<const DatabaseConfig> readShared(const std::string& path);
  DatabaseConfig read(const std::string& path) { return *readShared(path); }
  // Times a file was parsed.
  std::uint64_t parses() const { return parses_.load(); }

 private:
  struct Entry;
  const std::chrono::milliseconds settle_;
  // Tells this cache's entries from those of a cache gone before it.
  const std::uint64_t id_;
  common::AdaptiveMutex mutex_;
  std::map<std::string, std::shared_ptr<const Entry>, std::less<>> entries_;
  std::atomic<std::uint64_t> parses_{0};
};

// As readDatabaseConfig, from the same cache; while the settings read stay
// the same, every reader gets the one copy of them. A session's service
// instance keeps the settings it read for the session's life, so the idle
// sessions of a full table hold one copy between them.
std::shared_ptr<const DatabaseConfig> readSharedDatabaseConfig(
    const std::string& path = kDefaultConfigPath);

// Every key of one section of the file, by its name in upper case (an
// unreadable file or an absent section gives none), for the modules that
// keep settings of their own.
std::map<std::string, std::string> readConfigSection(const std::string& path,
                                                     std::string_view section);

}  // namespace trelvo::db
