#pragma once
// A gateway notification's fields, form-encoded or as a JSON object with
// the same names. Only the fields that say which order to query are used.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace trelvo::settlement {

using NotificationFields = std::map<std::string, std::string>;

// None when the body cannot be read: a bad escape, JSON that is not an
// object. A JSON member's text is a string's content or a number's literal.
std::optional<NotificationFields> parseNotificationFields(std::string_view contentType,
                                                          std::string_view body);

// A link id or order number that can be the gateway's: 1 to 64 letters,
// digits, '-' or '_'. Anything else names no order of ours.
bool plausibleIdentifier(std::string_view id);

// Equal texts, compared in a time that does not depend on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace trelvo::settlement
