#pragma once
// A checkout test bench: the gateway stand-in on a loopback port, an
// embedded ERP whose gateway row points at it (with test-only secrets), the
// config.ini of a clean work dir, and the ERP's login for the connectors.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "gateway/gateway_sandbox.h"
#include "integration/erp_workdir.h"
#include "payment/cielo_checkout.h"

namespace trelvo::payment::checkout_test {

// Distinct from every text the system writes, so a leak is found by search.
inline constexpr const char* kDbPassword = "dbPw-5Kq8Zr";
inline constexpr const char* kRolePassword = "rolePw-J3v7Ws";
inline constexpr const char* kClientSecret = "gwSecret-P4m9Tx";
inline constexpr const char* kLinksPath = "/api/public/v1/products";
inline constexpr const char* kOrdersPath = "/api/public/v2/orders";

using common::Json;

// A scripted gateway answer: `status` and `body` instead of the normal
// answer (none: the normal answer), after `delay`, for `times` requests.
inline sandbox::gateway::ScriptedAnswer scripted(std::string method, std::string pathPrefix,
                                                 std::optional<int> status, std::string body = {},
                                                 int times = 1,
                                                 std::chrono::milliseconds delay = {}) {
  sandbox::gateway::ScriptedAnswer a;
  a.method = std::move(method);
  a.pathPrefix = std::move(pathPrefix);
  a.status = status;
  a.body = std::move(body);
  a.times = times;
  a.delay = delay;
  return a;
}

class CheckoutFixture : public ::testing::Test {
 protected:
  CheckoutFixture();
  ~CheckoutFixture() override;

  // With login_, the ERP's unless a test changes it.
  CheckoutOptions options() const;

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
  ConnectorLogin login_;
};

}  // namespace trelvo::payment::checkout_test
