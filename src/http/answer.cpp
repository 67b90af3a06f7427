#include "http/answer.h"

#include <array>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/metrics.h"

namespace trelvo::http::detail {

namespace bhttp = boost::beast::http;

namespace {

bool unsafe(char c) {
  return c == '\r' || c == '\n' || c == '\0';
}

// True when some byte of the eight at p is a line break or NUL. A word
// none of whose bytes is below 0x0E cannot hold one.
bool hasUnsafeWord(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if (((word - kOnes * 0x0E) & ~word & kHighs) == 0) return false;
  for (int i = 0; i < 8; ++i) {
    if (unsafe(p[i])) return true;
  }
  return false;
}

// True when the text holds a line break or NUL; eight bytes at a time, the
// last word overlapping the one before.
bool hasUnsafeChar(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if (unsafe(p[i])) return true;
    }
    return false;
  }
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    if (hasUnsafeWord(p + i)) return true;
  }
  return n % 8 != 0 && hasUnsafeWord(p + n - 8);
}

// Appends the text without line breaks and NULs.
void appendSafe(std::string& out, std::string_view text) {
  if (!hasUnsafeChar(text)) {
    out.append(text);
    return;
  }
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!unsafe(text[i])) continue;
    out.append(text, from, i - from);
    from = i + 1;
  }
  out.append(text, from, std::string_view::npos);
}

bool hasSafeChar(std::string_view text) {
  for (const char c : text) {
    if (!unsafe(c)) return true;
  }
  return false;
}

// A field value without the blanks around it, as a field line carries it.
std::string_view trimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

void appendNumber(std::string& out, std::uint64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// "name: value\r\n" in one growth of the head.
void appendLine(std::string& out, std::string_view name, std::string_view value) {
  const std::size_t at = out.size();
  out.resize(at + name.size() + value.size() + 4);
  char* p = out.data() + at;
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = ':';
  *p++ = ' ';
  std::memcpy(p, value.data(), value.size());
  p += value.size();
  *p++ = '\r';
  *p = '\n';
}

// The name is known to be safe.
void appendField(std::string& out, std::string_view name, std::string_view value) {
  std::string safe;
  if (hasUnsafeChar(value)) {
    appendSafe(safe, value);
    value = safe;
  }
  appendLine(out, name, trimBlanks(value));
}

void appendLength(std::string& out, std::uint64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  appendLine(out, "Content-Length", {digits, static_cast<std::size_t>(end - digits)});
}

constexpr int kFirstStatus = 100;
constexpr int kLastStatus = 599;
constexpr std::size_t kMinorDigit = 7;  // in "HTTP/1.1"

// "HTTP/1.1 <status> <standard reason>\r\n" of every status, made once.
const std::string& standardStatusLine(int status) {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    out.reserve(kLastStatus - kFirstStatus + 1);
    for (int s = kFirstStatus; s <= kLastStatus; ++s) {
      const auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(s)));
      std::string line = "HTTP/1.1 ";
      appendNumber(line, static_cast<std::uint64_t>(s));
      line.push_back(' ');
      line.append(reason.data(), reason.size());
      line.append("\r\n");
      out.push_back(std::move(line));
    }
    return out;
  }();
  return lines[static_cast<std::size_t>(status - kFirstStatus)];
}

void appendStatusLine(std::string& out, unsigned version, int status, std::string_view reason) {
  if (reason.empty() && status >= kFirstStatus && status <= kLastStatus) {
    const std::size_t at = out.size();
    out.append(standardStatusLine(status));
    if (version == 10) out[at + kMinorDigit] = '0';
    return;
  }
  out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  appendNumber(out, static_cast<std::uint64_t>(status));
  out.push_back(' ');
  if (reason.empty()) {
    const auto standard =
        bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
    out.append(standard.data(), standard.size());
  } else {
    appendSafe(out, reason);
  }
  out.append("\r\n");
}

// What the Connection field says for the version and wish: HTTP/1.1 keeps
// a connection open unless told, HTTP/1.0 closes it unless told.
void appendConnection(std::string& out, unsigned version, bool keepAlive) {
  if (version == 10) {
    if (keepAlive) out.append("Connection: keep-alive\r\n");
  } else if (!keepAlive) {
    out.append("Connection: close\r\n");
  }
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

// The head of an answer grows to this at once: a status line and the few
// fields of a REST answer fit.
constexpr std::size_t kHeadReserve = 256;

}  // namespace

void buildAnswer(Response& res, unsigned version, bool head, bool& keepAlive, Answer& out) {
  countAnswer(res.status);
  version = version == 10 ? 10 : 11;
  out.head.clear();
  out.head.reserve(kHeadReserve);
  out.body.clear();
  appendStatusLine(out.head, version, res.status, res.reason);
  std::string safeName;
  for (const auto& [field, value] : res.headers.fields()) {
    // The listener frames the answer itself.
    if (iequals(field, "Content-Length") || iequals(field, "Transfer-Encoding")) continue;
    if (iequals(field, "Connection")) {
      if (iequals(value, "close")) keepAlive = false;
      continue;
    }
    std::string_view name = field;
    if (hasUnsafeChar(name)) {
      if (!hasSafeChar(name)) continue;
      safeName.clear();
      appendSafe(safeName, name);
      name = safeName;
    } else if (name.empty()) {
      continue;
    }
    appendField(out.head, name, value);
  }
  if (!bodyless(res.status)) {
    appendLength(out.head, res.body.size());
    // HEAD declares the length of the body it does not get. The buffer of
    // the last answer goes back to the Response for the next one.
    if (!head) out.body.swap(res.body);
  }
  appendConnection(out.head, version, keepAlive);
  out.head.append("\r\n");
}

void buildRefusal(int status, Answer& out) {
  countAnswer(status);
  out.head.clear();
  out.body.clear();
  const auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
  out.body.assign(reason.data(), reason.size());
  appendStatusLine(out.head, 11, status, {});
  out.head.append("Content-Type: text/plain\r\n");
  appendLength(out.head, out.body.size());
  appendConnection(out.head, 11, false);
  out.head.append("\r\n");
}

}  // namespace trelvo::http::detail
