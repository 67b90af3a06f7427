#pragma once
// How the intakes read a request's members, and count their answers.

#include <string>
#include <string_view>

#include "rest/server_class.h"

namespace trelvo::integration {

// The text of a request value: a string's content, a number's literal,
// "true"/"false", "null" for null, and an empty text for an object or array.
std::string valueText(const rest::Json& value);

// Member `key` of a client object; a missing key fails the request with a
// message naming it.
const rest::Json& memberValue(const rest::Json& object, std::string_view key);
// The text of that member.
std::string memberText(const rest::Json& object, std::string_view key);

// Counts an intake's answer by its "status" ("none" when it has none) in
// the process's figures.
void countOutcome(std::string_view family, std::string_view help, const rest::Json& result);

}  // namespace trelvo::integration
