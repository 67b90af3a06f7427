#pragma once
// An embedded ERP in a temp work dir, its login for the connectors, private
// connector pools and a canned gateway on loopback that the ERP's API row
// points at.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/erp_session.h"
#include "http/canned_server.h"
#include "http/http_client.h"
#include "integration/erp_workdir.h"
#include "payment/cielo_checkout.h"
#include "payment/dravona_checkout_conn.h"

namespace trelvo::payment::test {

// The seeded gateway API row and its resource paths.
inline constexpr const char* kApi = "1";
inline constexpr const char* kTokenPath = "/api/public/v2/token";
inline constexpr const char* kLinkPath = "/api/public/v1/products";
inline constexpr const char* kClientId = "client-id-7f3a";
inline constexpr const char* kClientSecret = "client-secret-Q9xZ";

class ConnectorFixture : public ::testing::Test {
 protected:
  ConnectorFixture();

  // A connector with the ERP's login, the fixture's pools and the
  // process's libcurl client.
  ConnectorOptions connectorOptions();
  CheckoutOptions checkoutOptions();
  ConnectorLogin login() const;

  void setApiUrl(const std::string& url);
  void setStoredToken(const std::string& token, const std::string& validade);
  // Rows of the integration log and a column of the newest one.
  int logRows() const;
  std::string lastLog(const std::string& column) const;
  std::string recurso(const std::string& nome, const std::string& column) const;

  integration::test::ErpWorkDir dir_;
  testing::CannedServer gateway_;
  db::SessionPools pools_;
  db::SessionPools tokenPools_;
};

}  // namespace trelvo::payment::test
