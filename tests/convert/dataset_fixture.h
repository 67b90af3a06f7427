#pragma once
// Datasets built in memory for the converter tests.

#include <memory>
#include <string>
#include <vector>

#include "db/dataset.h"

namespace trelvo::convert::testing_support {

using db::FieldCategory;
using db::FieldDef;
using db::Value;

inline FieldDef def(std::string name, FieldCategory category, std::string origin = "") {
  FieldDef d;
  d.name = std::move(name);
  d.category = category;
  d.origin = std::move(origin);
  return d;
}

inline std::shared_ptr<db::Dataset> makeDataset(std::vector<FieldDef> defs) {
  return std::make_shared<db::Dataset>(std::move(defs));
}

// Appends one row; values follow the field order.
inline void addRow(db::Dataset& ds, const std::vector<Value>& values) {
  ds.append();
  for (std::size_t i = 0; i < values.size(); ++i) ds.field(i).setValue(values[i]);
  ds.post();
}

}  // namespace trelvo::convert::testing_support
