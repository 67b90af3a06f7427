/*
 * Turns loosely typed request members into checked values and formats points in time as text. A
 * caller finds a member with member() and hands it to the reader for the type it wants; a reader
 * returns nothing for a value it can't take, which leaves the refusal to the caller. expiryOf and
 * sortableLocal write the same fixed-width layout, so comparing their results as plain strings
 * follows time order.
 */
#include "gateway/json_fields.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include "http/message.h"

namespace trelvo::sandbox::gateway::detail {

using Json = nlohmann::ordered_json;

// Scans in the order of the body, since ordered_json keeps insertion order, so of "Price" and
// "price" the earlier one wins. The pointer refers into object and is good only while object lives
// unchanged.
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (http::iequals(it.key(), name)) return &it.value();
  }
  return nullptr;
}

std::optional<std::int64_t> integerOfText(std::string_view digits) {
  // Eighteen nines stay below the int64 limit of about 9.22e18, so the sum below can't overflow.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::optional<std::int64_t> integerOf(const Json& value) {
  // Tested first because is_number_integer() is also true for unsigned values. 9223372036854775808
  // would not fit the signed result, so it is refused.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) return integerOfText(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<bool> booleanOf(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (http::iequals(s, "true")) return true;
    if (http::iequals(s, "false")) return false;
  }
  return std::nullopt;
}

std::optional<std::string> textOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

namespace {

bool digitsAt(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

std::tm localTm(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

std::optional<std::string> expiryOf(std::string_view text) {
  const bool date = text.size() >= 10 && digitsAt(text, 0, 4) && text[4] == '-' &&
                    digitsAt(text, 5, 2) && text[7] == '-' && digitsAt(text, 8, 2);
  if (!date) return std::nullopt;
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::string out(text.substr(0, 10));
  // "2030-05-01" becomes "2030-05-01 23:59:59", so the named day still counts in full.
  if (text.size() == 10) return out + " 23:59:59";
  const bool time = text.size() == 19 && (text[10] == ' ' || text[10] == 'T') &&
                    digitsAt(text, 11, 2) && text[13] == ':' && digitsAt(text, 14, 2) &&
                    text[16] == ':' && digitsAt(text, 17, 2);
  if (!time) return std::nullopt;
  // Position 10 is replaced by a space, so "2030-05-01T08:30:00" and its spaced form give the same
  // text.
  return out + " " + std::string(text.substr(11));
}

std::string serviceDate(std::chrono::system_clock::time_point t) {
  const std::tm tm = localTm(t);
  // tm stops at whole seconds, so the milliseconds come from the time point itself. Before 1970
  // the remainder can be negative and is written as 000.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms < 0 ? 0 : ms));
  return buf;
}

std::string sortableLocal(std::chrono::system_clock::time_point t) {
  const std::tm tm = localTm(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace trelvo::sandbox::gateway::detail
