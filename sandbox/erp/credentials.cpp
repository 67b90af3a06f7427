/*
 * Stores and checks the passwords of the database login and of the application role. Storing
 * hashes the password under a new salt and inserts one row per name; checking reads that row and
 * repeats the hash with the salt and iteration count found in it. Names are upper-cased on both
 * paths, so ASCII letter case does not matter. The tables must exist before anything is stored,
 * while the checks first look whether theirs is there.
 */
#include "erp/credentials.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "common/text.h"
#include "erp/sql_util.h"

namespace trelvo::erp {

namespace {

// Every connection open verifies one hash; keep it cheap enough for that.
constexpr int kIterations = 4096;

// Two digits per byte, high half first: 0x3A becomes "3a". Stored hashes are compared as text, so
// the lower-case digits are part of the stored format.
template <std::size_t N>
std::string toHex(const std::array<unsigned char, N>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// 16 random bytes as 32 hex digits; the hex text itself is the PBKDF2 salt.
std::string randomSalt() {
  std::array<unsigned char, 16> bytes{};
  // RAND_bytes returns 1 only on success; going on after a failure would hash with the zero-filled
  // array as salt.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for a password salt");
  }
  return toHex(bytes);
}

// PBKDF2-HMAC-SHA256 with a 32-byte key, as hex.
std::string pbkdf2Hex(std::string_view password, std::string_view salt, int iterations) {
  // 32 bytes give 64 hex digits, exactly the declared width of the HASH column.
  std::array<unsigned char, 32> key{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1) {
    throw std::runtime_error("password hashing failed");
  }
  return toHex(key);
}

// The name is compared with exact letter case, so it must be spelled as in CREATE TABLE.
bool hasTable(sqlite3* db, std::string_view name) {
  Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  q.bind(1, name);
  return q.step();
}

bool sameText(const std::string& a, const std::string& b) {
  // Constant time for equal lengths: the comparison leaks no prefix length.
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differing bits are collected and never cleared, so one unequal byte keeps diff nonzero to
    // the end.
    diff |=
        static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  }
  return diff == 0;
}

// The query must have one placeholder and select salt, hash and iterations in that order; nullopt
// means that no row has this name.
std::optional<PasswordHash> lookup(sqlite3* db, std::string_view sql, std::string_view key) {
  Statement q(db, sql);
  q.bind(1, common::toUpperAscii(key));
  if (!q.step()) return std::nullopt;
  return PasswordHash{q.text(0), q.text(1), static_cast<int>(q.int64(2))};
}

// The statement must take name, salt, hash and iterations in that order. Both callers pass a plain
// INSERT on a primary key, so a name already stored is refused, not overwritten.
void store(sqlite3* db, std::string_view sql, std::string_view key, std::string_view password) {
  const PasswordHash h = hashPassword(password);
  Statement q(db, sql);
  q.bind(1, common::toUpperAscii(key)).bind(2, h.salt).bind(3, h.hash).bind(4, h.iterations);
  q.run();
}

}  // namespace

// The iteration count travels with the hash: after a change of kIterations, rows written earlier
// still verify with their own count.
PasswordHash hashPassword(std::string_view password) {
  PasswordHash h;
  h.salt = randomSalt();
  h.iterations = kIterations;
  h.hash = pbkdf2Hex(password, h.salt, h.iterations);
  return h;
}

bool verifyPassword(std::string_view password, const PasswordHash& stored) {
  // The count comes from a table row; zero or less is a mismatch and never reaches OpenSSL.
  if (stored.iterations <= 0) return false;
  return sameText(pbkdf2Hex(password, stored.salt, stored.iterations), stored.hash);
}

// NOT NULL is spelled out because SQLite otherwise allows NULL in a text primary key. Without IF
// NOT EXISTS, a second call on the same database is an error.
void createCredentialTables(sqlite3* db) {
  execute(
      db,
      "CREATE TABLE SYS_USUARIO_BANCO ("
      " USERNAME VARCHAR2(128) NOT NULL PRIMARY KEY,"
      " SALT VARCHAR2(64) NOT NULL, HASH VARCHAR2(64) NOT NULL, ITERACOES NUMBER(10) NOT NULL);"
      "CREATE TABLE SYS_ROLE_BANCO ("
      " ROLE VARCHAR2(128) NOT NULL PRIMARY KEY,"
      " SALT VARCHAR2(64) NOT NULL, HASH VARCHAR2(64) NOT NULL, ITERACOES NUMBER(10) NOT NULL);");
}

void storeLogin(sqlite3* db, std::string_view user, std::string_view password) {
  store(db, "INSERT INTO SYS_USUARIO_BANCO (USERNAME, SALT, HASH, ITERACOES) VALUES (?, ?, ?, ?)",
        user, password);
}

void storeRole(sqlite3* db, std::string_view role, std::string_view password) {
  store(db, "INSERT INTO SYS_ROLE_BANCO (ROLE, SALT, HASH, ITERACOES) VALUES (?, ?, ?, ?)", role,
        password);
}

void checkLogin(sqlite3* db, std::string_view user, std::string_view password) {
  if (!hasTable(db, "SYS_USUARIO_BANCO")) return;
  const auto stored =
      lookup(db, "SELECT SALT, HASH, ITERACOES FROM SYS_USUARIO_BANCO WHERE USERNAME = ?", user);
  // An unknown user and a wrong password give the same message, so the caller cannot tell which it
  // was.
  if (!stored || !verifyPassword(password, *stored)) {
    throw std::runtime_error(std::string(kLogonDenied));
  }
}

// Unlike checkLogin, a missing table does not let the caller through: it counts as an unknown
// role.
void checkRole(sqlite3* db, std::string_view role, std::string_view password) {
  const std::string name = common::toUpperAscii(role);
  std::optional<PasswordHash> stored;
  if (hasTable(db, "SYS_ROLE_BANCO")) {
    stored = lookup(db, "SELECT SALT, HASH, ITERACOES FROM SYS_ROLE_BANCO WHERE ROLE = ?", name);
  }
  if (!stored) throw SqlError("ORA-01919: role '" + name + "' does not exist");
  if (!verifyPassword(password, *stored)) {
    throw SqlError("ORA-01979: missing or invalid password for role '" + name + "'");
  }
}

// The ordering makes the choice repeatable when several logins are stored: of "BETA" and "ALFA" it
// returns "ALFA".
std::string storedLoginUser(sqlite3* db) {
  if (!hasTable(db, "SYS_USUARIO_BANCO")) return {};
  Statement q(db, "SELECT USERNAME FROM SYS_USUARIO_BANCO ORDER BY USERNAME LIMIT 1");
  return q.step() ? q.text(0) : std::string();
}

}  // namespace trelvo::erp
