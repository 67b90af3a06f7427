#pragma once
// A checkout test bench: the gateway stand-in on a loopback port, an
// embedded ERP whose gateway row points at it (with test-only secrets), the
// config.ini of a clean work dir, and a REST session bound to the test's
// thread with the ERP's login, as inside a REST call.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gateway/gateway_sandbox.h"
#include "integration/erp_workdir.h"
#include "payment/cielo_checkout.h"
#include "rest/session.h"

namespace trelvo::payment::test {

// Distinct from every text the system writes, so a leak is found by search.
inline constexpr const char* kDbPassword = "dbPw-5Kq8Zr";
inline constexpr const char* kRolePassword = "rolePw-J3v7Ws";
inline constexpr const char* kClientSecret = "gwSecret-P4m9Tx";
inline constexpr const char* kLinksPath = "/api/public/v1/products";
inline constexpr const char* kOrdersPath = "/api/public/v2/orders";

class CheckoutFixture : public ::testing::Test {
 protected:
  CheckoutFixture();
  ~CheckoutFixture() override;

  CheckoutOptions options() const;
  // A session of its own with the ERP's login (for other threads).
  std::unique_ptr<rest::Session> newSession() const;

  // Adds card order `seq` (number `numero`, charge kind `especie`) with two
  // items worth 35,00 + 65,00 = 100,00 (110,00 with the card surcharge).
  std::string addCardOrder(int seq, int numero, int especie = 2) const;
  std::string scalar(const std::string& sql) const { return dir_.scalar(sql); }
  void exec(const std::string& sql) const { dir_.execSql(sql); }
  int count(const std::string& table, const std::string& where) const;
  std::string order(const std::string& seq, const std::string& column) const;
  // Newest card-history row of the order, one column.
  std::string history(const std::string& seq, const std::string& column) const;
  std::size_t gatewayRequests(const std::string& pathPrefix) const;

  sandbox::gateway::GatewaySandbox gateway_;
  integration::test::ErpWorkDir dir_;
  rest::Session session_{"checkout-test"};
  std::unique_ptr<rest::SessionScope> scope_;
};

}  // namespace trelvo::payment::test
