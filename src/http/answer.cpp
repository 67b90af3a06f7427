/*
 * Copies a handler's Response into a Beast message, or makes up a short plain-text refusal, and
 * counts either one by status class. Header text is filtered on the way, and the framing headers
 * are worked out here instead of copied. Both builders start from an empty Answer, so nothing of
 * an earlier message survives in a reused one.
 */
#include "http/answer.h"

#include <array>
#include <string>
#include <string_view>

#include "common/metrics.h"

namespace trelvo::http::detail {

namespace bhttp = boost::beast::http;

namespace {

std::string headerSafe(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

bool bodyless(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Every answer, refusals included, by its status class.
void countAnswer(int status) {
  // The five counters are looked up once, on the first call, and their pointers kept; 404 goes to
  // index 404 / 100 - 1 = 3, the "4xx" counter.
  static const std::array<common::MetricCounter*, 5> byClass = [] {
    std::array<common::MetricCounter*, 5> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] =
          &common::metrics().counter("trelvo_http_responses_total", "HTTP answers by status class.",
                                     common::metricLabel("class", std::to_string(i + 1) + "xx"));
    }
    return out;
  }();
  if (status >= 100 && status < 600) byClass[static_cast<std::size_t>(status / 100 - 1)]->add();
}

}  // namespace

void buildAnswer(Response&& res, unsigned version, bool head, bool& keepAlive, Answer& out) {
  countAnswer(res.status);
  out = Answer{};
  out.version(version == 10 ? 10 : 11);
  out.result(static_cast<unsigned>(res.status));
  if (!res.reason.empty()) out.reason(headerSafe(res.reason));
  for (const auto& [name, value] : res.headers.fields()) {
    // The listener frames the answer itself.
    if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding")) continue;
    if (iequals(name, "Connection")) {
      if (iequals(value, "close")) keepAlive = false;
      continue;
    }
    const std::string safeName = headerSafe(name);
    if (safeName.empty()) continue;
    // insert, not set, so that a repeated header such as Set-Cookie keeps each of its values.
    out.insert(safeName, headerSafe(value));
  }
  if (!bodyless(res.status)) {
    out.content_length(res.body.size());
    // HEAD declares the length of the body it does not get.
    if (!head) out.body() = std::move(res.body);
  }
  // Comes after the version because Beast's wording depends on it: "close" for a 1.1 answer that
  // ends the connection, "keep-alive" for a 1.0 one that does not.
  out.keep_alive(keepAlive);
}

void buildRefusal(int status, Answer& out) {
  countAnswer(status);
  out = Answer{};
  out.version(11);
  out.result(static_cast<unsigned>(status));
  out.set(bhttp::field::content_type, "text/plain");
  out.body() = std::string(bhttp::obsolete_reason(out.result()));
  out.content_length(out.body().size());
  out.keep_alive(false);
}

}  // namespace trelvo::http::detail
