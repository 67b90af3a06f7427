#include "gateway/token.h"

#include <nlohmann/json.hpp>

#include "gateway/json_fields.h"
#include "http/message.h"

namespace trelvo::sandbox::gateway::detail {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kGrant = "client_credentials";

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The credential after "<scheme> ", or nothing.
std::optional<std::string_view> credential(std::string_view authorization,
                                           std::string_view scheme) {
  authorization = trim(authorization);
  // With <= the character after the scheme is sure to exist when it is read below. A bare "Basic "
  // also ends here, as trimming has removed its blank.
  if (authorization.size() <= scheme.size() ||
      !http::iequals(authorization.substr(0, scheme.size()), scheme) ||
      authorization[scheme.size()] != ' ')
    return std::nullopt;
  return trim(authorization.substr(scheme.size() + 1));
}

// Compares without stopping at the first difference, so timing does not
// tell how much of a guessed secret was right.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A differing bit stays set in diff, so later equal characters cannot hide it.
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

bool formGrantAccepted(std::string_view body) {
  bool sawField = false;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    // The npos case needs its own branch: npos + 1 wraps to 0, and the same body would be read
    // forever.
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    sawField = true;
    std::string name;
    std::string value;
    // The name is decoded too, so "grant%5Ftype" counts as grant_type. Each occurrence is checked,
    // and a form without one passes if it has some field.
    if (!http::percentDecode(pair.substr(0, eq), name, true) ||
        !http::percentDecode(pair.substr(eq + 1), value, true))
      return false;
    if (name == "grant_type" && value != kGrant) return false;
  }
  return sawField;
}

}  // namespace

std::optional<std::string> base64Decode(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (const char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    // Padding may only end the text. Its count is not matched to the length, so "TWE" and "TWE="
    // both give "Ma".
    if (padding > 0) return std::nullopt;
    const auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(pos);
    bits += 6;
    // At most 12 bits are pending here. For "TWE", T and W make 12 bits, giving "M" with 4 left; E
    // makes 10, giving "a", and the last 2 are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if (padding > 2) return std::nullopt;
  return out;
}

bool basicCredentialsMatch(std::string_view authorization, std::string_view clientId,
                           std::string_view clientSecret) {
  const auto encoded = credential(authorization, "Basic");
  if (!encoded) return false;
  const auto decoded = base64Decode(*encoded);
  if (!decoded) return false;
  // Splits at the first colon, so the secret may contain colons but the id may not.
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return false;
  // Both comparisons run before they are combined, so a wrong id does not skip the secret.
  const bool idOk = sameText(std::string_view(*decoded).substr(0, colon), clientId);
  const bool secretOk = sameText(std::string_view(*decoded).substr(colon + 1), clientSecret);
  return idOk && secretOk;
}

bool grantAccepted(std::string_view body) {
  body = trim(body);
  if (body.empty()) return true;
  if (body.front() == '{') {
    // With these arguments a syntax error yields a discarded value instead of an exception.
    const auto json = nlohmann::ordered_json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return false;
    const auto* grant = member(json, "grant_type");
    return grant == nullptr || (grant->is_string() && grant->get<std::string>() == kGrant);
  }
  // A form body is recognised by its shape, whatever the content type says.
  return formGrantAccepted(body);
}

std::optional<std::string> bearerToken(std::string_view authorization) {
  const auto token = credential(authorization, "Bearer");
  if (!token || token->empty()) return std::nullopt;
  // Copied, because the view points into the caller's header text.
  return std::string(*token);
}

}  // namespace trelvo::sandbox::gateway::detail
