// Login, role, NLS, company selection and replication mode: the session
// set-up the server runs on every new connection.

#include "db/connect.h"
#include "erp/erp_fixture.h"

namespace trelvo::erp::test {
namespace {

db::ConnectionSettings settings(const std::string& path, const std::string& user,
                                const std::string& password) {
  db::ConnectionSettings s;
  s.driver = "sqlite";
  s.database = path;
  s.userName = user;
  s.password = password;
  return s;
}

struct Login {
  const char* name;
  const char* user;
  const char* password;
  bool accepted;
};

// Each row runs on its own ErpTest instance, so one login attempt cannot influence the next.
class LoginTest : public ErpTest, public ::testing::WithParamInterface<Login> {};

TEST_P(LoginTest, DbLayerConnectionChecksTheStoredLogin) {
  const Login& l = GetParam();
  // Accepted rows end here. The remaining rows must throw, and the recorded failure after the call
  // catches a wrong login that is let in without an exception.
  if (l.accepted) {
    EXPECT_NO_THROW(db::openConnection(settings(dbPath(), l.user, l.password)));
    return;
  }
  try {
    db::openConnection(settings(dbPath(), l.user, l.password));
    ADD_FAILURE() << "login accepted";
  } catch (const std::exception& e) {
    // The whole text is compared, and it is the same for an unknown user and a wrong password, so
    // the message does not tell which of the two was wrong.
    EXPECT_STREQ(e.what(), "ORA-01017: invalid username/password; logon denied");
  }
}

// The user name ignores case but the password does not: "velmora" passes as a user, while
// "Velmora" fails as a password. The name field becomes part of the test name, so it must be
// unique and use only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Erp, LoginTest,
                         ::testing::Values(Login{"Default", "VELMORA", "velmora", true},
                                           Login{"UserInLowerCase", "velmora", "velmora", true},
                                           Login{"WrongPassword", "VELMORA", "Velmora", false},
                                           Login{"EmptyPassword", "VELMORA", "", false},
                                           Login{"WrongUser", "SCOTT", "velmora", false},
                                           Login{"EmptyUser", "", "", false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ErpTest, LoginCheckLeavesOtherDatabasesAlone) {
  const std::string plain = (dir_ / "plain.db").string();
  sqlite3* db = nullptr;
  // Opening and closing creates no tables, so this database has no stored login to compare with
  // and arbitrary credentials must be accepted.
  ASSERT_EQ(sqlite3_open(plain.c_str(), &db), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_NO_THROW(db::openConnection(settings(plain, "anyone", "anything")));
}

TEST_F(ErpTest, UserIsTheLoginOfTheSession) {
  RawConnection raw(dbPath());
  EXPECT_EQ(raw.scalar("SELECT USER() FROM DUAL"), "VELMORA");
}

TEST_F(ErpTest, CustomLoginAndRolePasswordFromInit) {
  // Starting from the fixture's options keeps every setting other than the three replaced below.
  InitOptions custom = options_;
  custom.user = "erp_app";
  custom.password = "s3nh@";
  custom.rolePassword = "OTHERROLEPASSWORD";
  reinit(custom);
  // The user was stored as "erp_app" and logs in here as "ERP_APP", so case is ignored for custom
  // users too.
  EXPECT_NO_THROW(db::openConnection(settings(dbPath(), "ERP_APP", "s3nh@")));
  // The default login must stop working, which shows that the custom one replaces it and is not
  // added beside it.
  EXPECT_THROW(db::openConnection(settings(dbPath(), "VELMORA", "velmora")), std::exception);
  RawConnection c(dbPath());
  EXPECT_EQ(c.scalar("SELECT VELMORA_SET_ROLE('VELMORA_USER', 'OTHERROLEPASSWORD')"), "1");
  // The role password the other tests use must likewise be refused once another was set.
  EXPECT_NE(c.exec("SELECT VELMORA_SET_ROLE('VELMORA_USER', 'QW7RT2ZK9LMN4PX8VB3CY6DF5GH1J')"),
            SQLITE_OK);
}

struct RoleCase {
  const char* name;
  const char* role;
  const char* password;
  const char* error;  // nullptr: accepted
};

class RoleTest : public ErpTest, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(RoleTest, SetRoleChecksThePassword) {
  RawConnection c(dbPath());
  const std::string sql = std::string("SELECT VELMORA_SET_ROLE('") + GetParam().role + "', '" +
                          GetParam().password + "')";
  // A null error marks a row that must succeed and return 1. For the others the complete error
  // text has to match, including the role name in it.
  if (GetParam().error == nullptr) {
    EXPECT_EQ(c.scalar(sql), "1");
  } else {
    EXPECT_EQ(c.errorOf(sql), GetParam().error);
  }
}

// The wrong password differs from the right one only in its last character, so a comparison that
// stops early would be noticed. The unknown role comes with the right password and must still
// report the missing role, not the password.
INSTANTIATE_TEST_SUITE_P(
    Erp, RoleTest,
    ::testing::Values(
        RoleCase{"RightPassword", "VELMORA_USER", "QW7RT2ZK9LMN4PX8VB3CY6DF5GH1J", nullptr},
        RoleCase{"RoleNameInLowerCase", "velmora_user", "QW7RT2ZK9LMN4PX8VB3CY6DF5GH1J", nullptr},
        RoleCase{"WrongPassword", "VELMORA_USER", "QW8DF9ED4NQU6QJ6PG5BB1PA1KT8O",
                 "ORA-01979: missing or invalid password for role 'VELMORA_USER'"},
        RoleCase{"PasswordInLowerCase", "VELMORA_USER", "qw7rt2zk9lmn4px8vb3cy6df5gh1j",
                 "ORA-01979: missing or invalid password for role 'VELMORA_USER'"},
        RoleCase{"UnknownRole", "DBA", "QW7RT2ZK9LMN4PX8VB3CY6DF5GH1J",
                 "ORA-01919: role 'DBA' does not exist"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ErpTest, NlsParametersChangeNumberMarksOfThisSessionOnly) {
  RawConnection a(dbPath());
  RawConnection b(dbPath());
  // G and D stand for the session's group and decimal marks, so the same SQL gives 1,234.50 or
  // 1.234,50 depending on the settings; fm removes the padding.
  const std::string sql = "SELECT TO_CHAR(1234.5, 'fm999G999G999D00') FROM DUAL";
  EXPECT_EQ(a.scalar(sql), "1,234.50");
  EXPECT_EQ(a.scalar("SELECT VELMORA_SET_NLS_PARAMETERS()"), "1");
  EXPECT_EQ(a.scalar(sql), "1.234,50");
  // The second connection was already open when the first changed its marks, and it must keep its
  // own.
  EXPECT_EQ(b.scalar(sql), "1,234.50");
}

TEST_F(ErpTest, SetEmpresaSelectsAKnownActiveCompany) {
  RawConnection c(dbPath());
  // No company is selected on a new connection, and the getter then yields NULL instead of a
  // default number.
  EXPECT_EQ(c.scalar("SELECT VELMORA_PKG_VELMORA_GET_EMPRESA()"), std::nullopt);
  EXPECT_EQ(c.scalar("SELECT VELMORA_PKG_VELMORA_SET_EMPRESA(2)"), "1");
  EXPECT_EQ(c.scalar("SELECT VELMORA_PKG_VELMORA_GET_EMPRESA()"), "2");
  EXPECT_EQ(c.errorOf("SELECT VELMORA_PKG_VELMORA_SET_EMPRESA(77)"),
            "ORA-20001: Empresa 77 não cadastrada.");
  // Company 9 is refused for being inactive, unlike 77, which is not registered at all.
  EXPECT_NE(c.exec("SELECT VELMORA_PKG_VELMORA_SET_EMPRESA(9)"), SQLITE_OK) << "inactive";
  EXPECT_NE(c.exec("SELECT VELMORA_PKG_VELMORA_SET_EMPRESA(0)"), SQLITE_OK);
  // The three refused calls must leave the earlier choice of 2 in place, so a new value may be
  // stored only after it passes the checks.
  EXPECT_EQ(c.scalar("SELECT VELMORA_PKG_VELMORA_GET_EMPRESA()"), "2") << "kept after a failure";
}

TEST_F(ErpTest, ReplicationModeIsAFlagOfTheSession) {
  RawConnection a(dbPath());
  RawConnection b(dbPath());
  // The returned value is ignored here; the effect is read back through the separate query
  // function. The other connection must still report 0, which is also the state a session starts
  // in.
  a.scalar("SELECT VELMORA_PKG_RPL_ENABLE_REPLICATION_MODE()");
  EXPECT_EQ(a.scalar("SELECT VELMORA_PKG_RPL_REPLICATION_MODE()"), "1");
  EXPECT_EQ(b.scalar("SELECT VELMORA_PKG_RPL_REPLICATION_MODE()"), "0");
  a.scalar("SELECT VELMORA_PKG_RPL_DISABLE_REPLICATION_MODE()");
  EXPECT_EQ(a.scalar("SELECT VELMORA_PKG_RPL_REPLICATION_MODE()"), "0");
}

}  // namespace
}  // namespace trelvo::erp::test
