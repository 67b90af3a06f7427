// config.ini reading: absent file, section or key, defaults, overrides, env.

#include "db/config.h"

#include <gmock/gmock.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "db_fixture.h"

namespace trelvo::db::test {
namespace {

struct ConfigCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no file
  ConnectionSettings connection;
  // These defaults let a row leave out the role password and pool size unless it is about them.
  std::string rolePassword = kDefaultRolePassword;
  std::size_t poolSize = kDefaultPoolSize;
};

ConnectionSettings conn(std::string driver, std::string db, std::string user, std::string pw,
                        Dialect d) {
  return ConnectionSettings{std::move(driver), std::move(db), std::move(user), std::move(pw), d};
}

// A missing file, section or key gives defaults, not an error. Driver names come back in lower
// case, known or not: "ODBC" gives "odbc" and "Ora" gives "ora". The sqlite driver keeps its own
// dialect even when the file says oracle; the other drivers here default to Oracle, and odbc can
// be switched to sqlite.
const ConfigCase kConfigCases[] = {
    {"AbsentFile", std::nullopt, conn("sqlite", "", "", "", Dialect::Sqlite)},
    {"AbsentSection", "[Other]\nDatabase=x\n", conn("sqlite", "", "", "", Dialect::Sqlite)},
    {"AbsentKeys", "[Server]\nDatabase=erp.db\n",
     conn("sqlite", "erp.db", "", "", Dialect::Sqlite)},
    {"AllServerKeys", "[Server]\nDatabase=erp.db\nUser_Name=VELMORA\nPassword=velmora\n",
     conn("sqlite", "erp.db", "VELMORA", "velmora", Dialect::Sqlite)},
    {"KeysAnyCase", "[server]\ndatabase=a.db\nuser_name=U\n",
     conn("sqlite", "a.db", "U", "", Dialect::Sqlite)},
    {"OdbcDefaultsToOracle", "[Server]\nDriver=odbc\nDatabase=ERP\n",
     conn("odbc", "ERP", "", "", Dialect::Oracle)},
    {"OdbcWithSqliteDialect", "[Server]\nDriver=ODBC\nDialect=sqlite\nDatabase=ERP\n",
     conn("odbc", "ERP", "", "", Dialect::Sqlite)},
    {"SqliteIgnoresDialect", "[Server]\nDialect=oracle\nDatabase=e.db\n",
     conn("sqlite", "e.db", "", "", Dialect::Sqlite)},
    {"UnknownDriverIsKept", "[Server]\nDriver=Ora\nDatabase=ERP\n",
     conn("ora", "ERP", "", "", Dialect::Oracle)},
    {"RoleAndPool", "[Server]\nRolePassword=R1\nPoolSize=4\n",
     conn("sqlite", "", "", "", Dialect::Sqlite), "R1", 4},
    {"BadPoolSizeKeepsDefault", "[Server]\nPoolSize=many\n",
     conn("sqlite", "", "", "", Dialect::Sqlite)},
};

class ConfigRead : public ::testing::TestWithParam<ConfigCase> {
 protected:
  // Both variables override the file, so a value left in the environment would spoil the expected
  // passwords.
  void SetUp() override {
    unsetenv("TRELVO_DB_PASSWORD");
    unsetenv("TRELVO_ROLE_PASSWORD");
  }
  TempDir dir_;
};

TEST_P(ConfigRead, GivesTheSettingsOrEmptyText) {
  const ConfigCase& c = GetParam();
  std::string path = dir_.file("config.ini");
  // The stream is a temporary and closes at the end of this statement, so the text is on file
  // before the read. Rows without a file leave the path absent.
  if (c.file) std::ofstream(path) << *c.file;
  DatabaseConfig config = readDatabaseConfig(path);
  EXPECT_EQ(config.connection.driver, c.connection.driver);
  EXPECT_EQ(config.connection.database, c.connection.database);
  EXPECT_EQ(config.connection.userName, c.connection.userName);
  EXPECT_EQ(config.connection.password, c.connection.password);
  EXPECT_EQ(config.connection.dialect, c.connection.dialect);
  EXPECT_EQ(config.rolePassword, c.rolePassword);
  EXPECT_EQ(config.poolSize, c.poolSize);
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigRead, ::testing::ValuesIn(kConfigCases),
                         [](const auto& row) { return std::string(row.param.name); });

class ConfigEnvironment : public ::testing::Test {
 protected:
  // The variables belong to the process, so values set by one test would otherwise override the
  // files of the next.
  void TearDown() override {
    unsetenv("TRELVO_DB_PASSWORD");
    unsetenv("TRELVO_ROLE_PASSWORD");
  }
  TempDir dir_;
};

TEST_F(ConfigEnvironment, OverridesBothPasswords) {
  std::string path = dir_.file("config.ini");
  // Both keys are present in the file, so the test shows that the variables win and do not merely
  // fill gaps.
  std::ofstream(path) << "[Server]\nPassword=file\nRolePassword=fileRole\n";
  setenv("TRELVO_DB_PASSWORD", "env", 1);
  setenv("TRELVO_ROLE_PASSWORD", "envRole", 1);
  DatabaseConfig config = readDatabaseConfig(path);
  EXPECT_EQ(config.connection.password, "env");
  EXPECT_EQ(config.rolePassword, "envRole");
}

TEST_F(ConfigEnvironment, RegionalSectionOverridesTheDefaults) {
  std::string path = dir_.file("config.ini");
  // The date order is written in lower case here and must come back as "YMD".
  std::ofstream(path) << "[Regional]\nDecimalSeparator=.\nThousandSeparator=,\nDateSeparator=-\n"
                         "TimeSeparator=.\nDateOrder=ymd\n";
  common::RegionalSettings rs = readDatabaseConfig(path).regional;
  EXPECT_EQ(rs.decimalSeparator, '.');
  EXPECT_EQ(rs.thousandSeparator, ',');
  EXPECT_EQ(rs.dateSeparator, '-');
  EXPECT_EQ(rs.timeSeparator, '.');
  EXPECT_EQ(rs.dateOrder, "YMD");
  // This file does not exist, so the values are the defaults and not leftovers of the read above.
  common::RegionalSettings defaults = readDatabaseConfig(dir_.file("none.ini")).regional;
  EXPECT_EQ(defaults.decimalSeparator, ',');
  EXPECT_EQ(defaults.dateOrder, "DMY");
}

// A cache that trusts a file at once: what it keeps and what makes it read
// again, without waiting for the file to age.
class ConfigCacheTest : public ConfigEnvironment {
 protected:
  std::string write(const std::string& text) {
    std::ofstream(path_, std::ios::trunc) << text;
    return path_;
  }
  // May use dir_, because the base class is constructed before this member.
  std::string path_ = dir_.file("config.ini");
  // An age of zero lets the cache keep a file it has just seen; a default cache reads such a fresh
  // file again, as a later test shows.
  ConfigCache cache_{std::chrono::milliseconds(0)};
};

TEST_F(ConfigCacheTest, AnUnchangedFileIsParsedOnce) {
  write("[Server]\nDatabase=a.db\n");
  EXPECT_EQ(cache_.read(path_).connection.database, "a.db");
  EXPECT_EQ(cache_.read(path_).connection.database, "a.db");
  // The equal results alone would not show caching; the parse count does.
  EXPECT_EQ(cache_.parses(), 1u);
}

struct ConfigChange {
  const char* name;
  // Makes the change between two reads, given the path of the file and its directory.
  std::function<void(const std::string& path, const std::string& dir)> change;
  std::string database;
  std::string password;
};

// Each row changes something different that a cached result depends on: the content, the file
// behind the path, the environment, or whether the file exists. The last two columns are what the
// next read must return.
const ConfigChange kConfigChanges[] = {
    {"RewrittenLonger",
     [](const std::string& path, const std::string&) {
       std::ofstream(path, std::ios::trunc) << "[Server]\nDatabase=longer.db\nPassword=p\n";
     },
     "longer.db", "p"},
    {"ReplacedByAnotherFile",
     [](const std::string& path, const std::string& dir) {
       const std::string other = dir + "/other.ini";
       std::ofstream(other) << "[Server]\nDatabase=b.db\nPassword=p\n";
       // The new file is exactly as long as the one it replaces, so its size cannot give the
       // change away.
       std::filesystem::rename(other, path);
     },
     "b.db", "p"},
    {"PasswordVariableSet",
     [](const std::string&, const std::string&) { setenv("TRELVO_DB_PASSWORD", "env", 1); }, "a.db",
     "env"},
    {"FileRemoved",
     [](const std::string& path, const std::string&) { std::filesystem::remove(path); }, "", ""},
};

// Takes the parameter interface alone, since ConfigCacheTest already derives from the GoogleTest
// base class and TestWithParam would bring in a second one.
class ConfigCacheChange : public ConfigCacheTest,
                          public ::testing::WithParamInterface<ConfigChange> {};

TEST_P(ConfigCacheChange, IsSeenByTheNextRead) {
  write("[Server]\nDatabase=a.db\nPassword=p\n");
  // This read fills the cache. Without it the next read would parse the file anyway and prove
  // nothing.
  ASSERT_EQ(cache_.read(path_).connection.database, "a.db");
  GetParam().change(path_, dir_.path().string());
  const DatabaseConfig config = cache_.read(path_);
  EXPECT_EQ(config.connection.database, GetParam().database);
  EXPECT_EQ(config.connection.password, GetParam().password);
}

INSTANTIATE_TEST_SUITE_P(Changes, ConfigCacheChange, ::testing::ValuesIn(kConfigChanges),
                         [](const auto& row) { return std::string(row.param.name); });

// File times move in coarse steps: a file rewritten with the same size
// right after a read can carry the same times, so a fresh file is never kept.
TEST_F(ConfigEnvironment, AFreshFileIsReadEveryTimeAndASameSizeRewriteIsSeen) {
  ConfigCache cache;
  const std::string path = dir_.file("config.ini");
  std::ofstream(path) << "[Server]\nPassword=first\n";
  EXPECT_EQ(cache.read(path).connection.password, "first");
  // "first" and "again" have five letters each, so the size stays the same.
  std::ofstream(path, std::ios::trunc) << "[Server]\nPassword=again\n";
  EXPECT_EQ(cache.read(path).connection.password, "again");
  EXPECT_EQ(cache.parses(), 2u);
}

// Service instances share the settings they read while the file stays the
// same; a change of any setting reaches the next reader at once, and
// whoever read the settings before keeps them.
TEST_F(ConfigEnvironment, SharedSettingsAreOneCopyUntilASettingChanges) {
  const std::string path = dir_.file("config.ini");
  const std::string base = "[Server]\nDatabase=a.db\nPoolSize=4\n";
  std::ofstream(path) << base;
  const auto first = readSharedDatabaseConfig(path);
  // Compares addresses: the second reader must get the same object, not an equal copy.
  EXPECT_EQ(readSharedDatabaseConfig(path).get(), first.get());
  // Keeps the previous settings alive, so that a new object cannot land at the same address and
  // make the pointer comparison below fail by chance.
  auto held = first;
  // Each text is added to the base alone, not to the previous one. The first two land in the
  // [Server] section that the base leaves open; the others open their own.
  for (const char* extra : {"Password=other\n", "MaxSessions=50\n", "[Regional]\nDateOrder=YMD\n",
                            "[Log]\nMaxLines=10\n", "[Metrics]\nAllow=10.0.0.0/8\n"}) {
    std::ofstream(path) << base << extra;
    const auto changed = readSharedDatabaseConfig(path);
    EXPECT_NE(changed.get(), held.get()) << extra;
    // A new object is not enough; its content must match a direct read of the same file.
    EXPECT_EQ(*changed, readDatabaseConfig(path)) << extra;
    held = changed;
  }
  // The holder of the first settings still sees the old values after five rewrites of the file.
  EXPECT_EQ(first->poolSize, 4u);
  EXPECT_EQ(first->connection.password, "");
  // The file does not change here, so only the variable can make the shared settings differ.
  setenv("TRELVO_DB_PASSWORD", "env", 1);
  EXPECT_EQ(readSharedDatabaseConfig(path)->connection.password, "env");
}

TEST(ConnectionSettingsKey, EqualSettingsHashAlikeAndEveryPartCounts) {
  ConnectionSettings a = conn("sqlite", "a.db", "U", "P", Dialect::Sqlite);
  // The copy is what is compared.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  ConnectionSettings b = a;
  EXPECT_EQ(a, b);
  // Equal keys must have equal hashes for lookup in a hashed container. Unequal keys may collide,
  // so the loop below tests only the comparison.
  EXPECT_EQ(ConnectionSettingsHash{}(a), ConnectionSettingsHash{}(b));
  // The plus sign turns each lambda into a plain function pointer; without it the elements would
  // have different types and could not form one list.
  for (auto change : {+[](ConnectionSettings& s) { s.driver = "odbc"; },
                      +[](ConnectionSettings& s) { s.database = "b.db"; },
                      +[](ConnectionSettings& s) { s.userName = "V"; },
                      +[](ConnectionSettings& s) { s.password = "Q"; },
                      +[](ConnectionSettings& s) { s.dialect = Dialect::Oracle; }}) {
    // Starts from a fresh copy each time, so one changed part alone must make the settings
    // unequal.
    ConnectionSettings c = a;
    change(c);
    EXPECT_NE(a, c);
  }
}

}  // namespace
}  // namespace trelvo::db::test
