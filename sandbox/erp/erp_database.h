#pragma once
// Creating an embedded ERP database: schema, credentials, seed and the
// sequence file beside it.

#include <string>
#include <vector>

namespace trelvo::erp {

inline constexpr const char* kDefaultUser = "VELMORA";
inline constexpr const char* kDefaultPassword = "velmora";
inline constexpr const char* kApplicationRole = "VELMORA_USER";
inline constexpr const char* kDefaultRolePassword = "QW7RT2ZK9LMN4PX8VB3CY6DF5GH1J";
inline constexpr const char* kDefaultGatewayUrl = "http://127.0.0.1:8099";
inline constexpr const char* kDefaultGatewayUser = "trelvo-checkout";
inline constexpr const char* kDefaultGatewayPassword = "trelvo-checkout-secret";

struct InitOptions {
  std::string user = kDefaultUser;
  std::string password = kDefaultPassword;
  std::string rolePassword = kDefaultRolePassword;
  std::string gatewayUrl = kDefaultGatewayUrl;
  std::string gatewayUser = kDefaultGatewayUser;
  std::string gatewayPassword = kDefaultGatewayPassword;
  // Replace an existing database (and its sequence file) instead of refusing.
  bool force = false;
};

struct InitReport {
  std::string databasePath;
  std::string sequencePath;
  std::vector<std::string> tables;     // with their row counts, "NAME (n)"
  std::vector<std::string> sequences;  // "NAME next N"
};

// Creates and seeds the database. Throws std::runtime_error when the file
// exists (without force) or anything fails; a failed init leaves no files.
InitReport initDatabase(const std::string& path, const InitOptions& options = {});

}  // namespace trelvo::erp
