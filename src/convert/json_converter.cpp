/*
 * Writes JSON objects and arrays into dataset rows. ToDataSet passes an object straight to
 * JSONObjectToDataSet and an array through arrayToDataSet, which calls the same function for each
 * object; that function opens a row, fills the fields that have a matching member through
 * setField, and posts. Nested dataset fields re-enter these functions. The helpers report a bad
 * value by throwing, and the row writer turns that into a message naming value and field.
 * fIsRecord, raised by ToRecord, chooses editing over appending.
 */
#include "convert/json_converter.h"

#include <cmath>
#include <string>

#include "convert/converter_types.h"
#include "convert/iso_text.h"
#include "convert/names.h"

namespace trelvo::convert {
namespace {

using Json = nlohmann::ordered_json;
using db::FieldCategory;

// The text of a JSON value: a string's content, a number's digits, "true",
// "false", "null"; objects and arrays have no text.
std::string valueText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
    case Json::value_t::array:
      return {};
    default:
      // Numbers come out in JSON spelling, with a point as decimal mark whatever the regional
      // settings say.
      return value.dump();
  }
}

// A value of the wrong kind for the field; the caller replaces the message.
[[noreturn]] void refuse() {
  throw EDataSetConverterException("invalid value");
}

// Tries JSON booleans, then numbers, then the two words, and last a number in regional form: with
// a comma as decimal mark, "0,5" gives true and "0" gives false.
void setBoolean(db::Field& field, const Json& value) {
  if (value.is_boolean()) return field.setBool(value.get<bool>());
  if (value.is_number()) return field.setBool(value.get<double>() != 0);
  const std::string text = valueText(value);
  if (equalsIgnoringCase(text, "true")) return field.setBool(true);
  if (equalsIgnoringCase(text, "false")) return field.setBool(false);
  try {
    field.setBool(field.dataset().regional().toFloat(text) != 0);
  } catch (const common::ConversionError&) {
    // Not a boolean: the field keeps its value.
  }
}

void setInteger(db::Field& field, const Json& value) {
  const std::string text = valueText(value);
  std::int64_t number = 0;
  try {
    const common::RegionalSettings& rs = field.dataset().regional();
    // The category picks the range: toInt yields an int, so 64-bit fields need toInt64. A JSON
    // number with a fraction, such as 12.5, is not integer text either and takes the path below.
    number = field.category() == FieldCategory::LargeInt ? rs.toInt64(text) : rs.toInt(text);
  } catch (const common::ConversionError&) {
    number = 0;  // text that is not an integer counts as 0
  }
  field.setInt64(number);
}

// A number inside quotes is refused, unlike in setInteger and setBoolean, which read texts.
double requireNumber(const Json& value) {
  if (!value.is_number()) refuse();
  return value.get<double>();
}

// Whole JSON numbers exactly; fractions arrive as binary floats and are
// taken by their shortest text.
common::Decimal requireDecimal(const Json& value) {
  if (value.is_number_integer()) {
    // Read as a signed value, such a number would turn negative, so 9223372036854775808 is taken
    // by its digits instead.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) {
      return common::Decimal::parse(std::to_string(value.get<std::uint64_t>()), '.');
    }
    return common::Decimal(value.get<std::int64_t>());
  }
  const double number = requireNumber(value);
  // NaN and infinity have no decimal form. JSON text cannot spell them, but a value built in code
  // can hold them.
  if (!std::isfinite(number)) refuse();
  return common::Decimal::fromDouble(number);
}

// The reference points into `value` and is valid only as long as that is.
const std::string& requireString(const Json& value) {
  if (!value.is_string()) refuse();
  return value.get_ref<const std::string&>();
}

// Bytes are gathered first and stored at the end, so one bad element leaves the field untouched.
void setBytes(db::Field& field, const Json& value) {
  if (!value.is_array()) refuse();
  db::Bytes bytes;
  bytes.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_number_integer()) refuse();
    const auto b = element.get<std::int64_t>();
    // An unsigned element above INT64_MAX reads as negative here and is refused too.
    if (b < 0 || b > 255) refuse();
    bytes.push_back(static_cast<std::uint8_t>(b));
  }
  field.setBytes(std::move(bytes));
}

void setNested(db::Field& field, const Json& value) {
  const TDataSetFieldType kind = DataSetFieldToType(field);
  if (kind == TDataSetFieldType::dfUnknown) return;
  const auto nested = field.asDataset();
  if (!nested) refuse();
  if (kind == TDataSetFieldType::dfJSONObject) {
    if (!value.is_object()) refuse();
    // Edits the nested dataset's current row, or appends one when it is empty; row number 0 leaves
    // the cursor where it is.
    JSONObjectToDataSet(value, *nested, true, 0);
    return;
  }
  if (!value.is_array()) refuse();
  // The array replaces the old rows. Its type is checked before this loop, so a value that is no
  // array leaves them in place. Going to the first row each time gives remove() a current row
  // until none is left.
  while (!nested->isEmpty()) {
    nested->first();
    nested->remove();
  }
  JSONArrayToDataSet(value, *nested, false);
}

void setField(db::Field& field, const Json& value) {
  const FieldCategory category = field.category();
  // Comes before the null test, so setNested judges a null itself: refused for an object or array
  // role, ignored for an unknown one.
  if (category == FieldCategory::NestedDataset) return setNested(field, value);
  if (category == FieldCategory::Unsupported) refuse();
  // Must precede the text case, where valueText would store the word "null".
  if (value.is_null()) return field.setNull();
  switch (category) {
    case FieldCategory::Text:
    case FieldCategory::Memo:
      return field.setText(valueText(value));
    case FieldCategory::SmallInt:
    case FieldCategory::Integer:
    case FieldCategory::LargeInt:
      return setInteger(field, value);
    case FieldCategory::Boolean:
      return setBoolean(field, value);
    case FieldCategory::Float:
      return field.setDouble(requireNumber(value));
    case FieldCategory::Decimal:
    case FieldCategory::Currency:
      // The field rounds a currency to four places.
      return field.setDecimal(requireDecimal(value));
    case FieldCategory::Date:
      // Only the first ten characters are read, so "2024-05-31 10:00:00" also fits a date field.
      return field.setDateTime(ISODateToDate(requireString(value)));
    case FieldCategory::Time:
    case FieldCategory::TimeStamp:
      return field.setDateTime(ISOTimeToTime(requireString(value)));
    case FieldCategory::DateTime:
      return field.setDateTime(ISOTimeStampToDateTime(requireString(value)));
    case FieldCategory::Blob:
      return setBytes(field, value);
    default:
      refuse();
  }
}

}  // namespace

void JSONObjectToDataSet(const Json& object, db::Dataset& dataSet, bool isRecord,
                         std::size_t rowNumber) {
  // Row numbers start at 1, and 0 means stay on the current row. A single row leaves nowhere to
  // move.
  if (rowNumber > 0 && dataSet.recordCount() > 1) dataSet.setRecNo(rowNumber);
  // Editing a dataset without rows inserts one, as the data layer the
  // converter was written for did.
  if (isRecord && !dataSet.isEmpty()) {
    dataSet.edit();
  } else {
    dataSet.append();
  }
  for (std::size_t i = 0; i < dataSet.fieldCount(); ++i) {
    db::Field& field = dataSet.field(i);
    const std::string member = lowerAscii(field.name());
    // The lookup is case-sensitive: a field NOME is filled from "nome", not from "Nome". Members
    // without a field are ignored, and fields without a member are not touched.
    const auto found = object.find(member);
    if (found == object.end()) continue;
    try {
      // A failure inside a nested dataset is caught here as well, so the final message names the
      // outer field, with empty brackets for the value because objects and arrays have no text.
      setField(field, *found);
    } catch (const std::exception&) {
      // The row stays in the state it is in; the caller decides what to do with it.
      throw EDataSetConverterException("Valor [" + valueText(*found) + "] inválido para o campo [" +
                                       member + "]");
    }
  }
  dataSet.post();
}

namespace {

void arrayToDataSet(const Json& array, db::Dataset& dataSet, bool isRecord, int depth) {
  // Arrays inside arrays recurse; a hostile nesting must not exhaust the stack.
  if (depth > kMaxArrayNesting) throw EDataSetConverterException("JSON nesting too deep");
  std::size_t rowNumber = 0;
  for (const Json& element : array) {
    // With three rows in record mode, the first element edits row 1 and the second row 2. The
    // first element for an empty dataset gets 0, so no move is tried.
    if (!dataSet.isEmpty()) ++rowNumber;
    if (element.is_array()) {
      // Objects of an inner array become rows of this same dataset; the nesting itself is not
      // kept.
      arrayToDataSet(element, dataSet, isRecord, depth + 1);
    } else if (element.is_object()) {
      JSONObjectToDataSet(element, dataSet, isRecord, rowNumber);
    } else {
      // Rows from earlier elements have already been posted by now.
      throw EInvalidCast();
    }
  }
}

}  // namespace

void JSONArrayToDataSet(const Json& array, db::Dataset& dataSet, bool isRecord) {
  // The outer array counts as level 1, so kMaxArrayNesting levels pass and the next one throws.
  arrayToDataSet(array, dataSet, isRecord, 1);
}

std::shared_ptr<TJSONConverter> TJSONConverter::New() {
  return std::shared_ptr<TJSONConverter>(new TJSONConverter());
}

// Sets at most one of the two pointers. A scalar, a JSON null or a null pointer clears both, which
// makes ToDataSet throw.
void TJSONConverter::take(const Json* json) {
  fJSONObject = json && json->is_object() ? json : nullptr;
  fJSONArray = json && json->is_array() ? json : nullptr;
}

std::shared_ptr<IJSONConverter> TJSONConverter::Source(const Json& json) {
  owned_.reset();
  fOwns = false;
  take(&json);
  return shared_from_this();
}

std::shared_ptr<IJSONConverter> TJSONConverter::Source(Json&& json) {
  // Moved to the heap so that the address kept by take() stays valid while the converter holds it.
  return Source(std::make_shared<Json>(std::move(json)), true);
}

std::shared_ptr<IJSONConverter> TJSONConverter::Source(std::shared_ptr<Json> json, bool owns) {
  // Runs before the move below. Moving the shared_ptr does not move the JSON value, so the stored
  // pointer stays good.
  take(json.get());
  fOwns = owns && json;
  owned_ = fOwns ? std::move(json) : nullptr;
  return shared_from_this();
}

void TJSONConverter::ToDataSet(db::Dataset& dataSet) {
  if (fJSONObject) {
    JSONObjectToDataSet(*fJSONObject, dataSet, fIsRecord, 0);
  } else if (fJSONArray) {
    JSONArrayToDataSet(*fJSONArray, dataSet, fIsRecord);
  } else {
    throw EDataSetConverterException("JSON Value Uninformed.");
  }
}

void TJSONConverter::ToRecord(db::Dataset& dataSet) {
  // The flag is set for this call only, also when it fails.
  struct RecordMode {
    bool& flag;
    explicit RecordMode(bool& f) : flag(f) { flag = true; }
    ~RecordMode() { flag = false; }
  } mode(fIsRecord);
  // mode must outlive this call, since ToDataSet reads fIsRecord to choose between editing and
  // appending.
  ToDataSet(dataSet);
}

}  // namespace trelvo::convert
