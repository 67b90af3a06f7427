/*
 * Derives a field's JSON role from its origin text: the Field overloads pass origin() to the text
 * ones, and both enums share one table search.
 */
#include "convert/converter_types.h"

#include <cstddef>

#include "common/text.h"
#include "db/dataset.h"

namespace trelvo::convert {
namespace {

// The index found is cast to Enum, so enumerators must count from 0 in the order of the names: "
// jsonarray " matches index 2, dfJSONArray.
template <typename Enum, std::size_t N>
Enum lookup(std::string_view origin, const std::array<std::string_view, N>& names) {
  const std::string trimmed = common::AllTrim(origin);
  for (std::size_t i = 0; i < N; ++i) {
    if (common::equalsIgnoreCase(trimmed, names[i])) return static_cast<Enum>(i);
  }
  return static_cast<Enum>(0);
}

}  // namespace

TBooleanFieldType BooleanFieldToType(std::string_view origin) {
  return lookup<TBooleanFieldType>(origin, DESC_BOOLEAN_FIELD_TYPE);
}

TBooleanFieldType BooleanFieldToType(const db::Field& field) {
  return BooleanFieldToType(field.origin());
}

TDataSetFieldType DataSetFieldToType(std::string_view origin) {
  return lookup<TDataSetFieldType>(origin, DESC_DATASET_FIELD_TYPE);
}

TDataSetFieldType DataSetFieldToType(const db::Field& field) {
  return DataSetFieldToType(field.origin());
}

}  // namespace trelvo::convert
