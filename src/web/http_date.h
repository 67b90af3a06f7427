#pragma once
// HTTP dates (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"), as used by
// Last-Modified and If-Modified-Since.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace trelvo::web {

std::string formatHttpDate(std::time_t t);
// Seconds since the epoch, or nothing when the text is not an IMF-fixdate.
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace trelvo::web
