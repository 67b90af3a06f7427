#pragma once
// Reading JSON from the wire. Two rules of the system live here: a number
// read as text is its literal as written ("250.50" stays "250.50"), and a
// document nested deeper than kMaxJsonDepth is refused like invalid JSON.
//
// nlohmann's DOM keeps a fractional number only as a double, which loses the
// literal. The parser below therefore stores every number that is not an
// integer (fractions, exponents, integers too large for 64 bits) as a JSON
// string holding its literal text. Integers stay JSON integers (their text
// is exact). Operations read request members as text (jsonText), for which
// both forms give the literal.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"

namespace trelvo::common {

// Deepest nesting of arrays and objects accepted in a request body.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses a whole JSON text (strict: nothing but blanks after the value).
// Returns false, leaving out unspecified, when the text is not valid JSON or
// nests deeper than maxDepth.
bool parseJsonKeepingLiterals(std::string_view text, Json& out,
                              std::size_t maxDepth = kMaxJsonDepth);

// The text of a value: a string's content, a number's literal, "true" or
// "false", "null" for null; arrays and objects as compact JSON.
std::string jsonText(const Json& value);

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown.
std::string dumpJson(const Json& value);
// The text dumpJson gives, appended to `out`: an answer is written in place,
// without a text of its own to copy.
void appendJson(std::string& out, const Json& value);
// A JSON string holding `text`, appended to `out`, as dumpJson would write
// Json(text).
void appendJsonString(std::string& out, std::string_view text);

}  // namespace trelvo::common
