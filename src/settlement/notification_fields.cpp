/*
 * Turns a notification body into a map of names to texts and vets the values taken from it. The
 * content type picks the JSON reader, with form encoding as the fallback, and either reader gives
 * none for a body it cannot read.
 */
#include "settlement/notification_fields.h"

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "http/message.h"
#include "settlement/settings.h"

namespace trelvo::settlement {

namespace {

std::optional<NotificationFields> parseForm(std::string_view body) {
  NotificationFields fields;
  if (!http::parseForm(body, fields)) return std::nullopt;
  return fields;
}

std::optional<NotificationFields> parseJson(std::string_view body) {
  // Only names and texts are read: the literals of numbers need not be kept.
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  // A failed parse gives a discarded value instead of an exception; that is not an object either,
  // so both cases end here.
  if (!parsed.is_object()) return std::nullopt;
  NotificationFields fields;
  for (const auto& [name, value] : parsed.items()) {
    if (value.is_string()) {
      fields.emplace(name, value.get<std::string>());
    } else if (value.is_number() || value.is_boolean()) {
      // The number 12 reads as "12" and true as "true"; null, arrays and nested objects are
      // dropped, as if the member were absent.
      fields.emplace(name, value.dump());
    }
  }
  return fields;
}

}  // namespace

std::optional<NotificationFields> parseNotificationFields(std::string_view contentType,
                                                          std::string_view body) {
  const std::string type = common::toUpperAscii(contentType);
  if (type.find("APPLICATION/JSON") != std::string::npos) return parseJson(body);
  return parseForm(body);
}

bool plausibleIdentifier(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdentifierLength) return false;
  for (char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // The length goes into the result because the loop pads the shorter text with zeros: without it
  // "a" would equal "a" followed by a zero byte.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace trelvo::settlement
