/*
 * Drives a running sandbox over real HTTP and hands back each answer as plain data. All requests
 * end in perform(), which builds a fresh libcurl handle per request and blocks until the answer or
 * the timeout. The fixture's call() adds a bearer token that token() fetches once and keeps for
 * the rest of the test, and createLink() goes through call(). The sandbox is started in SetUp, and
 * url(), token() and call() need it running.
 */
#include "gateway_fixture.h"

#include <regex>

namespace trelvo::testing {
namespace {

constexpr long kTimeoutSeconds = 30;

// libcurl may call this several times for one body, so it appends. Returning anything but the full
// size would make libcurl abort the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

CurlReply perform(const CurlRequest& request) {
  // A static local is initialised once, even with several threads calling, so the global setup is
  // not repeated for each request.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  EXPECT_TRUE(initialised);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  curl_slist* list = nullptr;
  for (const auto& h : request.headers) {
    // Appending never frees the list it is given: on failure the old head stays ours.
    if (curl_slist* grown = curl_slist_append(list, h.c_str())) list = grown;
  }
  // libcurl keeps only the pointer to this list, so it has to live until curl_easy_perform has
  // returned.
  const std::unique_ptr<curl_slist, ListDeleter> headers(list);
  CurlReply reply;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Changing the method word alone would leave libcurl waiting for the body that a HEAD answer's
  // Content-Length announces.
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // An empty POST or PUT still sets the fields, so it goes out with a length of 0.
  // CURLOPT_POSTFIELDS does not copy: request.body must stay unchanged during the transfer.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  if (!request.userPassword.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERPWD, request.userPassword.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A transport failure is only stored in the reply: code tells the reason, and status stays 0
  // when no answer came.
  reply.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  char* type = nullptr;
  // The string belongs to the handle, so it is copied before the handle is cleaned up.
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
    reply.contentType = type;
  return reply;
}

std::string orderNumberOn(const std::string& html) {
  std::smatch m;
  if (!std::regex_search(html, m, std::regex("id=\"orderNumber\">([0-9a-f]{32})<"))) return {};
  return m[1];
}

void GatewayTest::SetUp() {
  sandbox_ = std::make_unique<sandbox::gateway::GatewaySandbox>();
  sandbox_->start();
}

void GatewayTest::TearDown() {
  sandbox_.reset();
}

std::string GatewayTest::token() {
  if (token_.empty()) {
    const auto& o = sandbox_->options();
    const auto r = perform({"POST",
                            url("api/public/v2/token"),
                            "{}",
                            {"Content-Type: application/json"},
                            o.clientId + ":" + o.clientSecret});
    EXPECT_EQ(r.status, 200) << r.body;
    token_ = r.json().at("access_token").get<std::string>();
  }
  return token_;
}

CurlReply GatewayTest::call(const std::string& method, const std::string& path,
                            const std::string& body) {
  return perform({method,
                  url(path),
                  body,
                  {"Authorization: Bearer " + token(), "Content-Type: application/json"},
                  ""});
}

nlohmann::ordered_json GatewayTest::createLink(const std::string& price,
                                               const nlohmann::ordered_json& extra) {
  // Member names and values as the server's link body writes them.
  nlohmann::ordered_json body{{"Type", "Asset"},
                              {"name", "Pedido (47)"},
                              {"description", "Queijo|Presunto"},
                              {"showDescription", "true"},
                              {"price", price},
                              {"weight", "500"},
                              {"shipping", {{"type", "Free"}}},
                              {"SoftDescriptor", "Pedido47"}};
  // Members of extra replace whole top-level members: passing a "shipping" object drops the
  // default one instead of merging with it.
  body.update(extra);
  const auto r = call("POST", "api/public/v1/products/", body.dump());
  EXPECT_EQ(r.status, 201) << r.body;
  return r.json();
}

}  // namespace trelvo::testing
