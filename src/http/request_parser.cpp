#include "http/request_parser.h"

#include <array>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <cstdint>

namespace trelvo::http::detail {

namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trimBlanks(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// uri-host [ ":" port ]: registered names, IPv4 and bracketed IPv6 literals.
constexpr std::array<bool, 256> kHostChars = [] {
  std::array<bool, 256> ok{};
  for (int c = 'a'; c <= 'z'; ++c) ok[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) ok[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) ok[static_cast<std::size_t>(c)] = true;
  for (const char c : std::string_view("-._~%!$&'()*+;=:[]")) {
    ok[static_cast<unsigned char>(c)] = true;
  }
  return ok;
}();

bool validHost(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (!kHostChars[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// What the coding list asks for: 0 when it is a single "chunked", else the
// status that refuses it.
int codingsRefusal(std::string_view codings) {
  int count = 0;
  bool lastChunked = false;
  bool chunkedBefore = false;
  while (true) {
    const auto comma = codings.find(',');
    const auto coding = trimBlanks(codings.substr(0, comma));
    if (coding.empty()) return 400;
    if (lastChunked) chunkedBefore = true;
    lastChunked = iequals(coding, "chunked");
    ++count;
    if (comma == std::string_view::npos) break;
    codings.remove_prefix(comma + 1);
  }
  // Without chunked last the body length is unknowable; chunked twice is
  // never valid; another coding before it is one this server cannot decode.
  if (!lastChunked || chunkedBefore) return 400;
  return count == 1 ? 0 : 501;
}

}  // namespace

// Beast unfolds a folded field line (a line break followed by a blank)
// silently. Its value then lies outside the bytes given, in a buffer of
// Beast's own, or behind the line break: only blanks may separate an
// unfolded value from its colon.
bool RequestParser::folded(beast::string_view name, beast::string_view value) const {
  const auto at = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const char* p = name.data() + name.size() + 1;  // past the colon
  const char* v = value.data();
  if (at(v) < at(p) || at(v) > at(end_)) return true;
  for (; p != v; ++p) {
    if (*p != ' ' && *p != '\t') return true;
  }
  return false;
}

void RequestParser::refuse(int status, beast::error_code& ec) {
  refusal_ = status;
  ec = bhttp::error::bad_value;
}

// Origin form is taken as sent; an absolute-form target is served as its
// path and query, its authority standing in for Host.
bool RequestParser::setTarget(std::string_view t) {
  if (!t.empty() && t.front() == '/') {
    req_.target.assign(t);
  } else if (t == "*") {
    req_.target.assign(1, '*');
  } else {
    std::size_t schemeEnd = 0;
    if (startsWithNoCase(t, "http://")) {
      schemeEnd = 7;
    } else if (startsWithNoCase(t, "https://")) {
      schemeEnd = 8;
    } else {
      return false;
    }
    t.remove_prefix(schemeEnd);
    const auto authorityEnd = t.find_first_of("/?");
    authority_.assign(t.substr(0, authorityEnd));
    if (authority_.empty() || authority_.find('@') != std::string::npos) return false;
    const std::string_view rest =
        authorityEnd == std::string_view::npos ? std::string_view{} : t.substr(authorityEnd);
    req_.target.clear();
    if (rest.empty() || rest.front() != '/') req_.target.push_back('/');
    req_.target.append(rest);
  }
  const std::string_view target = req_.target;
  const auto q = target.find('?');
  req_.path.assign(target.substr(0, q));
  if (q != std::string_view::npos) req_.query.assign(target.substr(q + 1));
  return true;
}

void RequestParser::on_request_impl(bhttp::verb method, beast::string_view methodText,
                                    beast::string_view target, int version, beast::error_code& ec) {
  head_ = method == bhttp::verb::head;
  version_ = static_cast<unsigned>(version);
  req_.method.assign(methodText.data(), methodText.size());
  if (!setTarget(std::string_view(target.data(), target.size()))) return refuse(400, ec);
}

void RequestParser::on_field_impl(bhttp::field f, beast::string_view name, beast::string_view value,
                                  beast::error_code& ec) {
  // Trailer fields never frame a message nor name a session: they are dropped.
  if (headerDone_) return;
  if (folded(name, value)) return refuse(400, ec);
  switch (f) {
    case bhttp::field::content_length:
      // A list, even of equal lengths, is refused like a repeated field.
      contentLengths_ += value.find(',') == beast::string_view::npos ? 1 : 2;
      break;
    case bhttp::field::host:
      ++hosts_;
      break;
    case bhttp::field::transfer_encoding:
      ++transferEncodings_;
      if (!codings_.empty()) codings_.push_back(',');
      codings_.append(value.data(), value.size());
      break;
    case bhttp::field::expect:
      if (bhttp::token_list(value).exists("100-continue")) expectContinue_ = true;
      break;
    default:
      break;
  }
  req_.headers.addCopy(std::string_view(name.data(), name.size()),
                       std::string_view(value.data(), value.size()));
}

void RequestParser::on_header_impl(beast::error_code& ec) {
  headerDone_ = true;
  if (transferEncodings_ > 0) {
    if (version_ < 11 || contentLengths_ > 0) return refuse(400, ec);
    if (const int status = codingsRefusal(codings_)) return refuse(status, ec);
  }
  if (contentLengths_ > 1 || hosts_ > 1) return refuse(400, ec);
  if (version_ >= 11 && hosts_ == 0) return refuse(400, ec);
  if (hosts_ == 1) {
    const std::string* host = req_.headers.find("Host");
    if (!host || !validHost(*host)) return refuse(400, ec);
  }
  if (!authority_.empty()) {
    if (!validHost(authority_)) return refuse(400, ec);
    req_.headers.set("Host", authority_);
  }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length,
                                      beast::error_code&) {
  // The length was checked against the body limit before this point.
  if (length) req_.body.reserve(static_cast<std::size_t>(*length));
}

std::size_t RequestParser::on_body_impl(beast::string_view body, beast::error_code&) {
  req_.body.append(body.data(), body.size());
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                              beast::error_code&) {
  req_.body.append(body.data(), body.size());
  return body.size();
}

}  // namespace trelvo::http::detail
