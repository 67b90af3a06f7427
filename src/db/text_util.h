#pragma once
// Small text helpers of the db layer (ASCII case rules: SQL names are ASCII).

#include <string>
#include <string_view>

#include "db/dataset.h"

namespace trelvo::db {

bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string toUpperAscii(std::string_view s);
std::string toLowerAscii(std::string_view s);

// The text of a value as a field of the given category shows it (asText()).
std::string valueText(const Value& v, FieldCategory category, const common::RegionalSettings& rs);

}  // namespace trelvo::db
