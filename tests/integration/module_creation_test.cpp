// Creating a TTIntegracao: configuration, session data, connect and the
// session set-up, and how each failure reaches the caller.

#include <gtest/gtest.h>

#include <string>

#include "db/connect.h"
#include "db/sqlite/sqlite_connection.h"
#include "erp/connection_state.h"
#include "erp/erp_database.h"
#include "integration/database_session.h"
#include "integration/erp_workdir.h"
#include "integration/ttintegracao.h"
#include "rest/session.h"

namespace trelvo::integration {
namespace {

using test::ErpWorkDir;

// The message the driver gives when it opens these settings itself.
std::string driverError(const db::ConnectionSettings& settings) {
  // Any std::exception becomes its text, so tests compare messages as plain strings.
  try {
    db::openConnection(settings);
  } catch (const std::exception& e) {
    return e.what();
  }
  // The parentheses keep this marker apart from a real driver message. Tests assert against it
  // first where an unexpected connect would make the comparison pointless.
  return "(the driver connected)";
}

// Builds a module and destroys it at once, so the result shows only whether creation worked and,
// if not, the text the caller would catch.
std::string creationError(const ModuleOptions& options) {
  try {
    TTIntegracao module(options);
  } catch (const std::exception& e) {
    return e.what();
  }
  // This differs from the marker in driverError, so two unexpected successes never compare equal.
  return "(created)";
}

class ModuleCreation : public ::testing::Test {
 protected:
  ModuleOptions options() { return ModuleOptions{db::kDefaultConfigPath, &pools_, {}}; }
  db::ConnectionSettings settings(const std::string& user, const std::string& password) {
    db::ConnectionSettings s;
    s.database = dir_.databasePath();
    s.userName = user;
    s.password = password;
    return s;
  }

  ErpWorkDir dir_;
  SessionPools pools_;
};

TEST_F(ModuleCreation, WithoutConfigFailsWithTheDriverErrorAndSucceedsOnceTheFileExists) {
  dir_.initErp();
  // The ERP database already exists here, so only the settings are lacking. A module without a
  // file is expected to fail just as default-constructed settings do.
  const std::string expected = driverError(db::ConnectionSettings{});
  ASSERT_NE(expected, "(the driver connected)");
  EXPECT_EQ(creationError(options()), expected);

  // The second creation uses the same pools_, so it also shows that the earlier failure left
  // nothing behind that blocks a later success.
  dir_.writeConfig();
  EXPECT_EQ(creationError(options()), "(created)");
}

TEST_F(ModuleCreation, ConfigNamingAMissingDatabaseFailsAsTheDriverDoes) {
  dir_.writeConfig();  // the ERP was never created: the driver must not create it
  const std::string expected = driverError(settings(erp::kDefaultUser, erp::kDefaultPassword));
  EXPECT_EQ(creationError(options()), expected);
  // Checked last, after both the driver and the module have tried to open the path.
  EXPECT_FALSE(std::filesystem::exists(dir_.databasePath()));
}

TEST_F(ModuleCreation, WrongPasswordGivesTheDriverErrorWithoutThePassword) {
  dir_.initErp();
  const std::string wrong = "senha-errada-7731";
  dir_.writeConfig({{"Password", wrong}});
  const std::string expected = driverError(settings(erp::kDefaultUser, wrong));
  ASSERT_NE(expected, "(the driver connected)");
  // The message is kept so that the equality check and the search for the password look at the
  // same text.
  const std::string error = creationError(options());
  EXPECT_EQ(error, expected);
  EXPECT_EQ(error.find(wrong), std::string::npos);
}

// The database password stays right, so the connect succeeds and the failure comes from the
// session set-up that follows it.
TEST_F(ModuleCreation, WrongRolePasswordGivesTheRoleErrorWithoutTheRolePassword) {
  dir_.initErp();
  const std::string wrong = "ZZROLE9931WRONG";
  dir_.writeConfig({{"RolePassword", wrong}});
  const std::string error = creationError(options());
  EXPECT_EQ(error, "ORA-01979: missing or invalid password for role 'VELMORA_USER'");
  EXPECT_EQ(error.find(wrong), std::string::npos);
  EXPECT_EQ(pools_.openCount(), 0u) << "a connection whose set-up failed must be closed";
}

// Passing the built-in value explicitly must work. Together with the refused wrong value above,
// this shows that the setting is really used.
TEST_F(ModuleCreation, RolePasswordSettingReplacesTheBuiltInOne) {
  dir_.initErp();
  dir_.writeConfig({{"RolePassword", erp::kDefaultRolePassword}});
  EXPECT_EQ(creationError(options()), "(created)");
}

TEST_F(ModuleCreation, StoresTheCredentialsInTheSessionDataStore) {
  dir_.initErp();
  dir_.writeConfig();
  rest::Session session("s1");
  {
    // The scope opens before the module and, by reverse destruction, ends after it, so the session
    // is current for the module's whole life. The values are read after both are gone.
    rest::SessionScope scope(&session);
    TTIntegracao module(options());
  }
  EXPECT_EQ(session.get("database"), dir_.databasePath());
  EXPECT_EQ(session.get("username"), std::string(erp::kDefaultUser));
  EXPECT_EQ(session.get("password"), std::string(erp::kDefaultPassword));
}

TEST_F(ModuleCreation, FailedConnectStillStoresWhatTheFileSaid) {
  dir_.initErp();
  dir_.writeConfig({{"Password", "outra"}});
  rest::Session session("s2");
  {
    rest::SessionScope scope(&session);
    // The password is wrong, so the creation fails, yet the session must still hold the value from
    // the file.
    EXPECT_NE(creationError(options()), "(created)");
  }
  EXPECT_EQ(session.get("password"), std::string("outra"));
}

TEST_F(ModuleCreation, IdleInstanceGivesItsConnectionBackAndTheNextReusesIt) {
  dir_.initErp();
  dir_.writeConfig();
  TTIntegracao first(options());
  TTIntegracao second(options());
  // Both instances are alive here. Had the first kept its connection after creation, the second
  // would have needed another and the count would be 2.
  EXPECT_EQ(pools_.openCount(), 1u);
}

TEST_F(ModuleCreation, EveryNewConnectionHasTheRoleAndNlsSetUp) {
  dir_.initErp();
  dir_.writeConfig();
  TTIntegracao module(options());
  TTIntegracao::CallScope call(module);
  // The state is looked up by the native SQLite handle, which the general connection type does not
  // offer, hence the cast.
  auto* sqlite = dynamic_cast<db::sqlite::SqliteConnection*>(&module.conexao());
  ASSERT_NE(sqlite, nullptr);
  const erp::ConnectionState* state = erp::connectionState(sqlite->handle());
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->roleEnabled);
  EXPECT_TRUE(state->nlsParameters);
}

TEST_F(ModuleCreation, ConfigReadAtCreationStaysForTheInstance) {
  dir_.initErp();
  dir_.writeConfig();
  TTIntegracao module(options());
  // Removed after creation and before the first call, so a module that read the file again would
  // fail below.
  dir_.removeConfig();
  // Calls use the settings read at creation, not the file of the moment.
  EXPECT_NO_THROW(module.dateServer());
}

// A password that is a common letter must not garble the driver's message.
TEST_F(ModuleCreation, AShortPasswordLeavesTheDriverMessageIntact) {
  dir_.writeConfig({{"Password", "a"}});  // no database file: the open fails
  const std::string expected = driverError(settings(erp::kDefaultUser, "a"));
  // The literal pins the text itself. Blanking out each "a" would turn "unable" into something
  // like "un***ble", and comparing two equally altered messages would not reveal it.
  EXPECT_EQ(expected, "unable to open database file");
  EXPECT_EQ(creationError(options()), expected);
}

}  // namespace
}  // namespace trelvo::integration
