#pragma once
// Small text helpers of the db layer (ASCII case rules: SQL names are ASCII).

#include <string>
#include <string_view>

#include "common/text.h"
#include "db/dataset.h"

namespace trelvo::db {

using common::equalsIgnoreCase;
using common::toLowerAscii;
using common::toUpperAscii;

// The text of a value as a field of the given category shows it (asText()).
std::string valueText(const Value& v, FieldCategory category, const common::RegionalSettings& rs);

}  // namespace trelvo::db
