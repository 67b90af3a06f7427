#pragma once
// Tests of the gateway stand-in talk to it over real HTTP on loopback with
// libcurl, as the server's connector does.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "gateway/gateway_sandbox.h"

namespace trelvo::testing {

struct CurlReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string contentType;

  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body); }
};

struct CurlRequest {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  std::string userPassword;          // basic authentication when set
};

CurlReply perform(const CurlRequest& request);

// The order number the payment page's answer shows, or empty.
std::string orderNumberOn(const std::string& html);

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string url(const std::string& path) const { return sandbox_->baseUrl() + path; }
  std::string token();
  // A call with the bearer token.
  CurlReply call(const std::string& method, const std::string& path, const std::string& body = {});
  // Creates a link for `price` cents; returns its object.
  nlohmann::ordered_json createLink(
      const std::string& price = "11500",
      const nlohmann::ordered_json& extra = nlohmann::ordered_json::object());

  std::unique_ptr<sandbox::gateway::GatewaySandbox> sandbox_;
  std::string token_;
};

}  // namespace trelvo::testing
