#pragma once
// How the intakes read a request's members.

#include <string>
#include <string_view>

#include "common/call_journal.h"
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

// A monetary text from the CRM: its first "." becomes the decimal comma.
std::string textoMonetario(std::string_view text);

// The CRM identifiers of a pre-registration's clients, comma-separated.
std::string identificadoresPreCadastro(const rest::Json& jsonObj);

}  // namespace trelvo::integration
