#pragma once
// Error kinds and field roles shared by both directions of the converter.

#include <array>
#include <stdexcept>
#include <string_view>

namespace trelvo::db {
class Field;
}

namespace trelvo::convert {

// Raised by the converter; carries the message the caller sees.
class EDataSetConverterException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An array element that is neither an object nor an array.
class EInvalidCast : public std::runtime_error {
 public:
  EInvalidCast() : std::runtime_error("Invalid class typecast") {}
};

// How a boolean field is written to JSON, read from the field's origin text.
enum class TBooleanFieldType { bfUnknown, bfBoolean, bfInteger };
inline constexpr std::array<std::string_view, 3> DESC_BOOLEAN_FIELD_TYPE = {"Unknown", "Boolean",
                                                                            "Integer"};

// How a nested dataset field is written to JSON, read from the origin text.
enum class TDataSetFieldType { dfUnknown, dfJSONObject, dfJSONArray };
inline constexpr std::array<std::string_view, 3> DESC_DATASET_FIELD_TYPE = {"Unknown", "JSONObject",
                                                                            "JSONArray"};

// The origin, trimmed of blanks, compared without letter case against the
// names in order; no match gives the first value.
TBooleanFieldType BooleanFieldToType(std::string_view origin);
TBooleanFieldType BooleanFieldToType(const db::Field& field);
TDataSetFieldType DataSetFieldToType(std::string_view origin);
TDataSetFieldType DataSetFieldToType(const db::Field& field);

}  // namespace trelvo::convert
