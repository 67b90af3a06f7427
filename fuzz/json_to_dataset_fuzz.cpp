// Feeds arbitrary JSON to the JSON-to-dataset converter, in both the append
// and the edit mode, over a dataset with a field of every category, then
// writes the result back to JSON. Refusals are expected; crashes are not.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "convert/converter.h"
#include "db/dataset.h"

namespace {

using trelvo::db::FieldCategory;
using trelvo::db::FieldDef;
using Json = nlohmann::ordered_json;

FieldDef field(std::string name, FieldCategory category, std::string origin = "") {
  FieldDef d;
  d.name = std::move(name);
  d.category = category;
  d.origin = std::move(origin);
  return d;
}

std::shared_ptr<trelvo::db::Dataset> makeTarget() {
  auto nested = [] {
    auto ds = std::make_shared<trelvo::db::Dataset>(std::vector<FieldDef>{
        field("ITEM", FieldCategory::Text), field("N", FieldCategory::Integer)});
    ds->append();
    ds->post();
    return ds;
  };
  auto ds = std::make_shared<trelvo::db::Dataset>(std::vector<FieldDef>{
      field("T", FieldCategory::Text), field("M", FieldCategory::Memo),
      field("S", FieldCategory::SmallInt), field("I", FieldCategory::Integer),
      field("L", FieldCategory::LargeInt), field("B", FieldCategory::Boolean),
      field("BI", FieldCategory::Boolean, "Integer"), field("F", FieldCategory::Float),
      field("DC", FieldCategory::Decimal), field("C", FieldCategory::Currency),
      field("D", FieldCategory::Date), field("TM", FieldCategory::Time),
      field("DT", FieldCategory::DateTime), field("TS", FieldCategory::TimeStamp),
      field("X", FieldCategory::Blob), field("NA", FieldCategory::NestedDataset, "JSONArray"),
      field("NO", FieldCategory::NestedDataset, "JSONObject")});
  for (int row = 0; row < 2; ++row) {
    ds->append();
    ds->fieldByName("NA").setDataset(nested());
    ds->fieldByName("NO").setDataset(nested());
    ds->post();
  }
  return ds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Json json = Json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  for (bool record : {false, true}) {
    auto ds = makeTarget();
    auto converter = trelvo::convert::TConverter::New()->JSON(json);
    try {
      if (record) {
        converter->ToRecord(*ds);
      } else {
        converter->ToDataSet(*ds);
      }
    } catch (const std::exception&) {
      // Refused input: the converter reports it, the dataset stays usable.
      ds->cancel();
    }
    const Json back = trelvo::convert::AsJSONArray(*ds);
    if (!back.is_array()) __builtin_trap();
  }
  return 0;
}
