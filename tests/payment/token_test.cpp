// The checkout token: when it counts as current, its renewal and what is
// stored, its failures, one request for concurrent renewals, and that it
// never reaches a log.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <thread>

#include "common/clock.h"
#include "common/diag_log.h"
#include "payment/connector_fixture.h"

namespace trelvo::payment::test {
namespace {

using testing::CannedAnswer;

constexpr const char* kNewToken = "tok-new-5b1e";
constexpr const char* kOldToken = "tok-old-22c0";
constexpr const char* kFalha = "Falha ao gerar novo token.";

// A wall time that reads 2024-11-25 10:00:00 local.
std::chrono::system_clock::time_point tenOClock() {
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 10;
  local.tm_mday = 25;
  local.tm_hour = 10;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

std::string stored(std::chrono::system_clock::time_point at) {
  const common::DateTime t = common::toLocal(at);
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return b;
}

std::string tokenAnswer(const std::string& expiresIn) {
  return std::string(R"({"access_token":")") + kNewToken +
         R"(","token_type":"bearer","expires_in":)" + expiresIn + "}";
}

class TokenFixture : public ConnectorFixture {
 protected:
  TokenFixture() : clock_(tenOClock()), use_(clock_) {
    gateway_.answer(kTokenPath, {200, tokenAnswer("1200")});
    diagBefore_ = common::setDiagWriter([this](const std::string& line) {
      std::lock_guard lock(diagMutex_);
      diag_.push_back(line);
    });
  }
  ~TokenFixture() override { common::setDiagWriter(diagBefore_); }

  // Autenticacao on an operation connector's connection; "" or the failure.
  std::string autenticar() {
    TCieloCheckout checkout(checkoutOptions());
    TDravonaCheckoutConn conn(checkout.connectorOptions());
    try {
      checkout.Autenticacao("4711", kApi, conn.FDConnection());
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  std::string api(const std::string& column) const {
    return dir_.scalar("SELECT " + column +
                       " FROM VELMORA_MAT_INTEGRACAO_API WHERE ID_INTEGRACAO_API = 1");
  }

  void expectNoSecretInDiag() {
    std::lock_guard lock(diagMutex_);
    for (const auto& line : diag_) {
      EXPECT_EQ(line.find(kNewToken), std::string::npos) << line;
      EXPECT_EQ(line.find(kOldToken), std::string::npos) << line;
      EXPECT_EQ(line.find(kClientSecret), std::string::npos) << line;
    }
  }

  common::ManualClock clock_;
  common::ScopedClock use_;
  std::mutex diagMutex_;
  std::vector<std::string> diag_;
  common::DiagWriter diagBefore_;
};

struct ValidityRow {
  const char* name;
  bool hasExpiry;
  int secondsFromNow;
  bool renews;
};

class TokenValidity : public TokenFixture, public ::testing::WithParamInterface<ValidityRow> {};

TEST_P(TokenValidity, RenewsOnlyWhenNowIsAtOrPastTheExpiry) {
  const ValidityRow& row = GetParam();
  const auto expiry = clock_.now() + std::chrono::seconds(row.secondsFromNow);
  setStoredToken(kOldToken, row.hasExpiry ? stored(expiry) : "");
  EXPECT_EQ(autenticar(), "");
  EXPECT_EQ(gateway_.countFor(kTokenPath), row.renews ? 1u : 0u);
  EXPECT_EQ(api("TOKEN"), row.renews ? kNewToken : kOldToken);
}

INSTANTIATE_TEST_SUITE_P(Table, TokenValidity,
                         ::testing::Values(ValidityRow{"NoExpiry", false, 0, true},
                                           ValidityRow{"OneSecondAhead", true, 1, false},
                                           ValidityRow{"ExactlyNow", true, 0, true},
                                           ValidityRow{"OneSecondPast", true, -1, true}),
                         [](const auto& row) { return std::string(row.param.name); });

struct RenewalRow {
  const char* name;
  const char* expiresIn;
};

class TokenRenewal : public TokenFixture, public ::testing::WithParamInterface<RenewalRow> {};

TEST_P(TokenRenewal, StoresTheTokenWithNowPlusItsLifetime) {
  setStoredToken(kOldToken, "");
  gateway_.answer(kTokenPath, {200, tokenAnswer(GetParam().expiresIn)});
  ASSERT_EQ(autenticar(), "");
  EXPECT_EQ(api("TOKEN"), kNewToken);
  EXPECT_EQ(api("VALIDADE_TOKEN"), stored(tenOClock() + std::chrono::minutes(20)));
  EXPECT_EQ(api("strftime('%H:%M:%S', VALIDADE_TOKEN)"), "10:20:00");

  const auto got = gateway_.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, kTokenPath);
  EXPECT_EQ(got[0].body, "{}");
  EXPECT_EQ(got[0].header("authorization"), "Basic Y2xpZW50LWlkLTdmM2E6Y2xpZW50LXNlY3JldC1ROXha");
  // The token call leaves no log row and touches no resource.
  EXPECT_EQ(logRows(), 0);
  EXPECT_EQ(dir_.scalar("SELECT COUNT(PONTEIRO_INTEGRACAO) FROM VELMORA_MAT_INTEGRACAO_RECURSO"),
            "0");
  // The next operation finds it current.
  EXPECT_EQ(autenticar(), "");
  EXPECT_EQ(gateway_.countFor(kTokenPath), 1u);
  expectNoSecretInDiag();
}

INSTANTIATE_TEST_SUITE_P(Table, TokenRenewal,
                         ::testing::Values(RenewalRow{"LifetimeAsNumber", "1200"},
                                           RenewalRow{"LifetimeAsText", "\"1200\""}),
                         [](const auto& row) { return std::string(row.param.name); });

struct FailureRow {
  const char* name;
  CannedAnswer answer;
};

class TokenFailure : public TokenFixture, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(TokenFailure, EveryCauseGivesTheOneTextAndKeepsTheStoredToken) {
  setStoredToken(kOldToken, stored(clock_.now()));
  gateway_.answer(kTokenPath, GetParam().answer);
  EXPECT_EQ(autenticar(), kFalha);
  EXPECT_EQ(api("TOKEN"), kOldToken);
  EXPECT_EQ(logRows(), 0);
  expectNoSecretInDiag();
}

CannedAnswer canned(int status, std::string body) {
  return {status, std::move(body)};
}

INSTANTIATE_TEST_SUITE_P(
    Table, TokenFailure,
    ::testing::Values(
        FailureRow{"Unauthorized401",
                   canned(401, std::string(R"({"error":"invalid_client","echo":")") +
                                   kClientSecret + "\"}")},
        FailureRow{"ServerError", canned(500, "")},
        FailureRow{"NotJson", canned(200, "access_token=x")},
        FailureRow{"NotAnObject", canned(200, "[1]")},
        FailureRow{"NoAccessToken", canned(200, R"({"token_type":"bearer","expires_in":1})")},
        FailureRow{"NoTokenType", canned(200, R"({"access_token":"a","expires_in":1})")},
        FailureRow{"NoLifetime", canned(200, R"({"access_token":"a","token_type":"b"})")},
        FailureRow{"LifetimeNotInteger",
                   canned(200, R"({"access_token":"a","token_type":"b","expires_in":"1,5"})")},
        FailureRow{"LifetimeFraction",
                   canned(200, R"({"access_token":"a","token_type":"b","expires_in":1.5})")}),
    [](const auto& row) { return std::string(row.param.name); });

using TokenCalls = TokenFixture;

TEST_F(TokenCalls, NoTokenResourceMakesNoRequestAndFails) {
  setStoredToken(kOldToken, stored(clock_.now() - std::chrono::hours(1)));
  dir_.execSql("DELETE FROM VELMORA_MAT_INTEGRACAO_RECURSO WHERE NOME_RECURSO = 'Token'");
  EXPECT_EQ(autenticar(), kFalha);
  EXPECT_EQ(gateway_.requestCount(), 0u);
}

TEST_F(TokenCalls, ConcurrentRenewalsMakeOneRequestAndStoreOneToken) {
  constexpr std::size_t kOperations = 4;
  setStoredToken(kOldToken, "");
  CannedAnswer held{200, tokenAnswer("1200")};
  held.action = CannedAnswer::Action::Hold;
  gateway_.answer(kTokenPath, held);

  std::vector<std::string> results(kOperations, "not run");
  std::vector<std::thread> operations;
  for (std::size_t i = 0; i < kOperations; ++i) {
    operations.emplace_back([this, i, &results] { results[i] = autenticar(); });
  }
  // One operation is at the gateway; the others found the token expired
  // too and wait for its renewal.
  gateway_.waitForRequests(1);
  waitForTokenRenewalWaiters(kApi, kOperations - 1);
  gateway_.openGate();
  for (auto& t : operations) t.join();

  for (const auto& r : results) EXPECT_EQ(r, "");
  EXPECT_EQ(gateway_.countFor(kTokenPath), 1u);
  EXPECT_EQ(api("TOKEN"), kNewToken);
  EXPECT_EQ(api("VALIDADE_TOKEN"), stored(tenOClock() + std::chrono::minutes(20)));
}

}  // namespace
}  // namespace trelvo::payment::test
