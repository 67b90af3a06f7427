#include "http/http_client.h"

#include <curl/curl.h>

#include <mutex>
#include <vector>

namespace trelvo::http {

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's global state is set up once, before the first handle, and is
// never torn down: other threads may still hold handles at exit.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string* body;
  std::size_t limit;
  bool tooLarge = false;
};

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // Checked before the append, so body never grows past the limit. Exactly limit bytes pass: with
  // a limit of 10 and 8 bytes held, a chunk of 2 is kept and one of 3 aborts.
  if (sink->body->size() + n > sink->limit) {
    sink->tooLarge = true;
    return 0;  // aborts the transfer
  }
  sink->body->append(data, n);
  return n;
}

void appendHeader(HeaderList& list, const std::string& line) {
  // The head is new only for the first entry; a failed append leaves the list.
  if (curl_slist* head = curl_slist_append(list.get(), line.c_str())) {
    (void)list.release();
    // The old pointer had to be released first: for a list that already has entries, head is that
    // same pointer, and reset() would free it while it is in use.
    list.reset(head);
  }
}

FailureKind kindOf(CURLcode code, bool tooLarge) {
  // Asked first, because a transfer that onData aborts ends with CURLE_WRITE_ERROR, which the
  // switch would report as Other.
  if (tooLarge) return FailureKind::TooLarge;
  switch (code) {
    case CURLE_OK:
      return FailureKind::None;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FailureKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::Timeout;
    case CURLE_FILESIZE_EXCEEDED:
      return FailureKind::TooLarge;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return FailureKind::Tls;
    default:
      return FailureKind::Other;
  }
}

void setMethod(CURL* easy, const OutboundRequest& request) {
  const std::string& m = request.method;
  if (m == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (m == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  if (request.sendBody || m == "POST") {
    // libcurl reads the body during the call: it must be the request's own.
    const char* data = request.sendBody ? request.body.c_str() : "";
    const std::size_t size = request.sendBody ? request.body.size() : 0;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);
  }
  // libcurl sends a request again, unasked, when the kept connection it
  // reused turns out dead before any answer byte; the server may have acted
  // on the first one. Only a read may be sent twice: a request that changes
  // something (a payment link, a capture) takes a connection of its own.
  const bool read = m == "GET" || m == "HEAD";
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, read ? 0L : 1L);
}

void setCredentials(CURL* easy, const OutboundRequest& request) {
  // libcurl's own authentication, not a header of ours: it is sent to the
  // first host only (UNRESTRICTED_AUTH stays off).
  if (request.useBasic) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_USERNAME, request.basicUser.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, request.basicPassword.c_str());
  } else if (!request.bearerToken.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
    curl_easy_setopt(easy, CURLOPT_XOAUTH2_BEARER, request.bearerToken.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
}

}  // namespace

const char* failureKindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::None:
      return "none";
    case FailureKind::Connect:
      return "connect";
    case FailureKind::Timeout:
      return "timeout";
    case FailureKind::Tls:
      return "tls";
    case FailureKind::TooLarge:
      return "too-large";
    case FailureKind::Other:
      return "other";
  }
  return "other";
}

// Idle easy handles. A handle is owned either by this list or by one running call, since libcurl
// forbids using it from two threads at once. The list grows to the highest number of calls that
// ran together.
struct CurlHttpClient::Handles {
  std::mutex mutex;
  std::vector<EasyHandle> idle;

  EasyHandle take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        EasyHandle easy = std::move(idle.back());
        idle.pop_back();
        // Forgets every option of the last call; keeps its live connections.
        curl_easy_reset(easy.get());
        return easy;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  void giveBack(EasyHandle easy) {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(easy));
  }
};

CurlHttpClient::CurlHttpClient(HttpClientLimits limits)
    : limits_(limits), handles_(std::make_unique<Handles>()) {
  globalInit();
}

CurlHttpClient::~CurlHttpClient() = default;

CurlHttpClient& CurlHttpClient::shared() {
  static CurlHttpClient client;
  return client;
}

OutboundResponse CurlHttpClient::perform(const OutboundRequest& request) {
  OutboundResponse response;
  EasyHandle easy = handles_->take();
  if (!easy) {
    response.failure = FailureKind::Other;
    response.failureText = "curl_easy_init failed";
    return response;
  }
  CURL* h = easy.get();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  Sink sink{&response.body, limits_.maxResponseBytes};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  // Keeps libcurl from using signals for time-outs, which do not work reliably in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits_.maxRedirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.totalTimeout.count()));
  // Refuses an answer whose declared length is over the limit; onData enforces the same limit as
  // bytes arrive, for answers that declare none.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxResponseBytes));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to name the host in the URL; peer verification alone would accept a
  // valid certificate issued for another host.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  // libcurl keeps only the pointer to this list, so the list must live until the transfer is over.
  HeaderList headers;
  for (const auto& [name, value] : request.headers) appendHeader(headers, name + ": " + value);
  // No "Expect: 100-continue" round trip before a body.
  appendHeader(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  setMethod(h, request);
  setCredentials(h, request);

  const CURLcode code = curl_easy_perform(h);
  response.failure = kindOf(code, sink.tooLarge);
  // A 404 or 500 also lands here: CURLOPT_FAILONERROR is not set, so an HTTP error status is no
  // transport failure.
  if (response.failure == FailureKind::None) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
  } else {
    // Drops what arrived before the failure, so a caller cannot take a truncated body for an
    // answer.
    response.body.clear();
    response.failureText = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
  }
  if (char* url = nullptr; curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
    response.effectiveUrl = url;
  }
  // The handle must not point at this call's buffers once it is idle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  // Last use of the handle: from here on another call may take it and reset it.
  handles_->giveBack(std::move(easy));
  return response;
}

}  // namespace trelvo::http
