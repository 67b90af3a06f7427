#pragma once
// The database login and the application role's password, stored as salted
// PBKDF2-HMAC-SHA256 hashes (OpenSSL) in the tables SYS_USUARIO_BANCO and
// SYS_ROLE_BANCO.

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace trelvo::erp {

inline constexpr std::string_view kLogonDenied =
    "ORA-01017: invalid username/password; logon denied";

struct PasswordHash {
  std::string salt;  // hex
  std::string hash;  // hex
  int iterations = 0;
};

PasswordHash hashPassword(std::string_view password);
bool verifyPassword(std::string_view password, const PasswordHash& stored);

// Creates the two tables (empty) on a new database.
void createCredentialTables(sqlite3* db);
void storeLogin(sqlite3* db, std::string_view user, std::string_view password);
void storeRole(sqlite3* db, std::string_view role, std::string_view password);

// Throws std::runtime_error(kLogonDenied) when the database has a login table
// and the user or password does not match it (user names ignore letter case,
// as Oracle's). A database without the table accepts any login.
void checkLogin(sqlite3* db, std::string_view user, std::string_view password);

// Throws SqlError with Oracle's text when the role is unknown or the password
// is wrong.
void checkRole(sqlite3* db, std::string_view role, std::string_view password);

// The stored login user (first row), or empty.
std::string storedLoginUser(sqlite3* db);

}  // namespace trelvo::erp
