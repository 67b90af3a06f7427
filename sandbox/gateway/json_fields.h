#pragma once
// Reading request bodies the way the service does: member names without
// regard to letter case, numbers as JSON numbers or as digit strings.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace trelvo::sandbox::gateway::detail {

// The first member whose name equals `name` ignoring ASCII case, or null.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view name);

// An integer given as a JSON integer or as a string of digits ("00" is 0).
std::optional<std::int64_t> integerOf(const nlohmann::ordered_json& value);
std::optional<std::int64_t> integerOfText(std::string_view digits);

// A Boolean given as true/false or as the text "true"/"false" (any case).
std::optional<bool> booleanOf(const nlohmann::ordered_json& value);

// The value when it is a string, else nothing.
std::optional<std::string> textOf(const nlohmann::ordered_json& value);

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" (also with "T"): the moment as
// "YYYY-MM-DD HH:MM:SS", a date alone meaning its last second.
std::optional<std::string> expiryOf(std::string_view text);

// Local time "YYYY-MM-DDTHH:MM:SS.fff" (as the service writes dates) and
// "YYYY-MM-DD HH:MM:SS".
std::string serviceDate(std::chrono::system_clock::time_point t);
std::string sortableLocal(std::chrono::system_clock::time_point t);

}  // namespace trelvo::sandbox::gateway::detail
