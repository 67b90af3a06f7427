#pragma once
// Outbound HTTP calls (the payment gateway). One interface, so that the
// connector can be driven by the libcurl client in production and by
// anything that speaks HTTP in tests. A call is made once: no retries, as
// creating a payment link is not idempotent.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace trelvo::http {

// How a call failed before a complete answer was taken.
enum class FailureKind {
  None,      // an answer arrived (any status)
  Connect,   // no connection: refused, unreachable, name not resolved
  Timeout,   // connect or whole-call time-out
  Tls,       // handshake or peer verification failed
  TooLarge,  // the answer exceeded the size limit
  Other,     // sending or receiving failed otherwise (dropped connection, ...)
};

const char* failureKindName(FailureKind kind);

struct OutboundRequest {
  std::string method = "GET";  // POST, PUT, GET, DELETE, PATCH
  std::string url;
  // Sent in this order; not for credentials (below).
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent when `sendBody` is true (POST, PUT, PATCH).
  std::string body;
  bool sendBody = false;
  // Credentials, sent as an Authorization header to the first host only,
  // never on to another host after a redirect. Basic when useBasic is set
  // (also with an empty user or password), else bearer when bearerToken is
  // not empty.
  bool useBasic = false;
  std::string basicUser;
  std::string basicPassword;
  std::string bearerToken;
};

struct OutboundResponse {
  FailureKind failure = FailureKind::None;
  int status = 0;  // 0 unless failure == None
  std::string body;
  std::string effectiveUrl;  // after redirects
  // The transport's own description of a failure; holds no header or body.
  std::string failureText;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Never throws for a failed call: the failure kind says what happened.
  virtual OutboundResponse perform(const OutboundRequest& request) = 0;
};

// Named limits of the libcurl client.
struct HttpClientLimits {
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds totalTimeout{60'000};
  long maxRedirects = 5;
  std::size_t maxResponseBytes = 8 * 1024 * 1024;
};

// libcurl. Easy handles are kept between calls (one per call at a time) so
// that connections to the gateway are reused. TLS peer and host
// verification are on and use the system's CA store. Only http and https,
// also after a redirect.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientLimits limits = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  OutboundResponse perform(const OutboundRequest& request) override;
  const HttpClientLimits& limits() const { return limits_; }

  // The process's client with the default limits.
  static CurlHttpClient& shared();

 private:
  struct Handles;
  HttpClientLimits limits_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace trelvo::http
