/*
 * Turns dataset rows into JSON. The converter object only remembers a source and passes it to the
 * free functions: DataSetToJSONArray walks the rows, DataSetToJSONObject builds an object from the
 * current row, and fieldToJSON chooses each member's value by field category. Nested datasets go
 * back through the same two functions. A field of unsupported category ends the whole conversion
 * with an exception.
 */
#include "convert/dataset_converter.h"

#include <optional>
#include <string>

#include "convert/converter_types.h"
#include "convert/iso_text.h"
#include "convert/names.h"

namespace trelvo::convert {
namespace {

using Json = nlohmann::ordered_json;
using db::FieldCategory;

// A missing dataset counts as an empty one, so the caller may dereference the pointer after a true
// result.
bool hasRows(const std::shared_ptr<db::Dataset>& nested) {
  return nested && !nested->isEmpty();
}

// The member value of one field, or nothing when no member is added.
std::optional<Json> fieldToJSON(const db::Field& field, const std::string& member) {
  // What null becomes depends on the category: text gives "", integers and floats 0, booleans
  // false or 0, blobs an empty array; decimals, currency, dates and times give JSON null.
  const bool isNull = field.isNull();
  switch (field.category()) {
    case FieldCategory::Text:
    case FieldCategory::Memo:
      return Json(isNull ? std::string() : field.asText());
    case FieldCategory::SmallInt:
    case FieldCategory::Integer:
    case FieldCategory::LargeInt:
      return Json(isNull ? std::int64_t{0} : field.asInt64());
    case FieldCategory::Boolean: {
      const bool value = !isNull && field.asBool();
      // Only the Integer origin gives 1 or 0; an unknown origin is treated like Boolean.
      if (BooleanFieldToType(field) == TBooleanFieldType::bfInteger) return Json(value ? 1 : 0);
      return BooleanToJSON(value);
    }
    case FieldCategory::Float:
      return isNull ? Json(0) : FloatToJSON(field.asDouble());
    case FieldCategory::Decimal:
      return isNull ? Json(nullptr) : DecimalToJSON(field.asDecimal());
    case FieldCategory::Currency:
      if (isNull) return Json(nullptr);
      // Currency leaves as a string, not a number: 1234.5 with a comma as mark becomes "1234,50".
      return Json(CurrencyToText(field.asDecimal(), field.dataset().regional().decimalSeparator));
    case FieldCategory::Date:
      return isNull ? Json(nullptr) : Json(DateToISODate(field.asDateTime()));
    case FieldCategory::Time:
    case FieldCategory::TimeStamp:
      // A time stamp keeps only its time of day here.
      if (isNull) return Json(nullptr);
      return Json(TimeToISOTime(field.asDateTime(), field.dataset().regional().timeSeparator));
    case FieldCategory::DateTime:
      return isNull ? Json(nullptr) : Json(DateTimeToISOTimeStamp(field.asDateTime()));
    case FieldCategory::Blob: {
      Json bytes = Json::array();
      if (!isNull) {
        for (std::uint8_t b : field.asBytes()) bytes.push_back(b);
      }
      return bytes;
    }
    case FieldCategory::NestedDataset: {
      const auto nested = field.asDataset();
      switch (DataSetFieldToType(field)) {
        case TDataSetFieldType::dfJSONObject:
          if (!hasRows(nested)) return std::nullopt;
          // Takes the row the nested dataset stands on, without moving to its first.
          return DataSetToJSONObject(*nested);
        case TDataSetFieldType::dfJSONArray:
          if (!hasRows(nested)) return std::nullopt;
          return DataSetToJSONArray(*nested);
        case TDataSetFieldType::dfUnknown:
          // Without a recognized origin the member is left out, even when the nested dataset has
          // rows.
          return std::nullopt;
      }
      return std::nullopt;
    }
    case FieldCategory::Unsupported:
      break;
  }
  throw EDataSetConverterException("Cannot find type for field \"" + member + "\"");
}

// Puts the cursor back where it was, also when a row fails.
class PositionKeeper {
 public:
  explicit PositionKeeper(db::Dataset& dataSet) : dataSet_(dataSet), recNo_(dataSet.recNo()) {}
  ~PositionKeeper() {
    // 0 names no row to return to, and a number above the present count no longer has one.
    if (recNo_ == 0 || recNo_ > dataSet_.recordCount()) return;
    // The destructor may run while another exception unwinds, and a second one escaping it would
    // terminate the program.
    try {
      dataSet_.setRecNo(recNo_);
    } catch (...) {
      // Browsing never posts here, so there is nothing worth reporting.
    }
  }
  PositionKeeper(const PositionKeeper&) = delete;
  PositionKeeper& operator=(const PositionKeeper&) = delete;

 private:
  db::Dataset& dataSet_;
  std::size_t recNo_;
};

}  // namespace

Json DataSetToJSONObject(db::Dataset& dataSet) {
  if (dataSet.isEmpty()) return nullptr;
  Json object = Json::object();
  for (std::size_t i = 0; i < dataSet.fieldCount(); ++i) {
    const db::Field& field = dataSet.field(i);
    std::string member = lowerAscii(field.name());
    // An empty optional adds no member. Members follow field order because ordered_json keeps
    // insertion order; names equal after lowering share one member, and the later value wins.
    if (auto value = fieldToJSON(field, member)) object[member] = std::move(*value);
  }
  return object;
}

Json DataSetToJSONArray(db::Dataset& dataSet) {
  if (dataSet.isEmpty()) return nullptr;
  Json array = Json::array();
  // Must be created before first() moves the cursor, as it records the position on construction.
  PositionKeeper keeper(dataSet);
  for (dataSet.first(); !dataSet.eof(); dataSet.next()) {
    array.push_back(DataSetToJSONObject(dataSet));
  }
  return array;
}

std::shared_ptr<TDataSetConverter> TDataSetConverter::New() {
  // The constructor is private, which rules out make_shared. The object must belong to a
  // shared_ptr from the start, since Source calls shared_from_this.
  return std::shared_ptr<TDataSetConverter>(new TDataSetConverter());
}

std::shared_ptr<IDataSetConverter> TDataSetConverter::Source(db::Dataset& dataSet) {
  owned_.reset();
  fOwns = false;
  fDataSet = &dataSet;
  return shared_from_this();
}

std::shared_ptr<IDataSetConverter> TDataSetConverter::Source(std::shared_ptr<db::Dataset> dataSet,
                                                             bool owns) {
  // Read before the move below empties the parameter. A null dataset leaves no source, so a later
  // conversion throws in requireSource.
  fDataSet = dataSet.get();
  fOwns = owns && dataSet;
  owned_ = fOwns ? std::move(dataSet) : nullptr;
  return shared_from_this();
}

db::Dataset& TDataSetConverter::requireSource() const {
  if (!fDataSet) throw EDataSetConverterException("DataSet Uninformed.");
  return *fDataSet;
}

Json TDataSetConverter::AsJSONObject() {
  return DataSetToJSONObject(requireSource());
}

Json TDataSetConverter::AsJSONArray() {
  return DataSetToJSONArray(requireSource());
}

}  // namespace trelvo::convert
