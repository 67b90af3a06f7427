// Secrets are masked only where a driver can echo them: the value of a
// connection string's password item and the word after IDENTIFIED BY.
// The rest of a driver's text stays as written, whatever the password is.

#include "db/secrets.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvo::db {
namespace {

struct ScrubRow {
  const char* name;
  const char* text;
  const char* expected;
};

class Scrub : public ::testing::TestWithParam<ScrubRow> {};

TEST_P(Scrub, MasksOnlyWhereASecretCanStand) {
  EXPECT_EQ(scrubSecrets(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Scrub,
    ::testing::Values(
        // With the password "a" the driver's words stay intact.
        ScrubRow{"DriverTextUntouched", "unable to open database file",
                 "unable to open database file"},
        ScrubRow{"ConnectionStringPassword", "[unixODBC] DSN=erp;UID=velmora;PWD=s3cret;",
                 "[unixODBC] DSN=erp;UID=velmora;PWD=***;"},
        ScrubRow{"PasswordAtTheEnd", "Driver=X;Password=a", "Driver=X;Password=***"},
        ScrubRow{"KeysIgnoreCase", "dsn=erp;pwd=abc;uid=u", "dsn=erp;pwd=***;uid=u"},
        ScrubRow{"BracedValueWithSemicolonAndBrace", "DSN=erp;PWD={a;b}}c};UID=u",
                 "DSN=erp;PWD=***;UID=u"},
        ScrubRow{"NotATailOfAnotherKey", "OLDPWD=/root; PWD=x", "OLDPWD=/root; PWD=***"},
        ScrubRow{
            "RoleStatementEchoed",
            "ORA-01979: SET ROLE VELMORA_USER IDENTIFIED BY QW7RT2ZK9LMN4PX8VB3CY6DF5GH1J failed",
            "ORA-01979: SET ROLE VELMORA_USER IDENTIFIED BY *** failed"},
        ScrubRow{"QuotedRolePassword", "set role r identified by \"p w\";",
                 "set role r identified by ***;"},
        ScrubRow{"SeveralSecrets", "PWD=a; IDENTIFIED BY b; PASSWORD=c",
                 "PWD=***; IDENTIFIED BY ***; PASSWORD=***"},
        ScrubRow{"EmptyValueStaysEmpty", "PWD=;UID=u", "PWD=;UID=u"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvo::db
