/*
 * Converts one dataset column's value between its stored form and the types callers ask for. A
 * Field holds no value: reads fetch the owning dataset's current value and writes end in its
 * setCurrentValue. setText parses number, boolean and date text under the owner's regional
 * settings and hands the result to the typed setters, which meet in store, where the value takes
 * the form the field's category holds. Getters return a default or empty result for null, so only
 * isNull tells null from a real zero or blank. Bad text or a wrong kind of value raises
 * FieldConversionError naming the field.
 */
#include <cmath>
#include <limits>

#include "common/clock_time.h"
#include "db/dataset.h"
#include "db/storage_date.h"
#include "db/text_util.h"

namespace trelvo::db {

namespace {

// The date part a time-only value carries. parseTime and store both use it, so a Time field holds
// the same date whichever way it was set.
constexpr DateTime kTimeOnlyDate{1899, 12, 30, 0, 0, 0, 0};
constexpr int kCurrencyPlaces = 4;

std::string inQuotes(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// For a value of an acceptable kind whose content does not convert; wrongKind covers kinds with no
// conversion at all. Being noreturn, both can end a branch that must yield a value.
[[noreturn]] void conversionFailed(std::string_view text, const char* what, const Field& f) {
  throw FieldConversionError(inQuotes(text) + " is not a valid " + what + " for field " +
                             inQuotes(f.name()));
}

[[noreturn]] void wrongKind(const Field& f, const char* what) {
  throw FieldConversionError("Field " + inQuotes(f.name()) + " (" + categoryName(f.category()) +
                             ") does not convert to or from " + what);
}

// Milliseconds are dropped: 09:05:07.250 gives "09:05:07" with ':' as separator.
std::string timeText(const DateTime& d, char sep) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%c%02d%c%02d", d.hour, sep, d.minute, sep, d.second);
  return buf;
}

// Compares the whole text, so callers trim first. An empty optional means unrecognised, which they
// report as an error and not as false.
std::optional<bool> parseBool(std::string_view t) {
  for (const char* yes : {"true", "t", "1", "yes", "y"}) {
    if (equalsIgnoreCase(t, yes)) return true;
  }
  for (const char* no : {"false", "f", "0", "no", "n"}) {
    if (equalsIgnoreCase(t, no)) return false;
  }
  return std::nullopt;
}

// "hh:mm[:ss]" with the regional time separator, as the whole text.
std::optional<DateTime> parseTime(std::string_view t, char sep) {
  // The scan advances t past what it read, so text left over, as in "10:30x", rejects the whole
  // value.
  const auto clock = common::scanClockTime(t, {sep, false, {}, false});
  if (!clock || !t.empty()) return std::nullopt;
  DateTime d = kTimeOnlyDate;
  d.hour = clock->hour;
  d.minute = clock->minute;
  d.second = clock->second;
  return d;
}

}  // namespace

// The category matters only for a DateTime, where it picks date, time or both; the other
// alternatives convert by their own type.
std::string valueText(const Value& v, FieldCategory category, const common::RegionalSettings& rs) {
  struct Visitor {
    FieldCategory category;
    const common::RegionalSettings& rs;
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return rs.floatToText(d); }
    std::string operator()(const Decimal& d) const { return d.toString(rs); }
    // Fixed words, not regional ones; parseBool ignores case and so reads them back.
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(const DateTime& d) const {
      switch (category) {
        case FieldCategory::Date:
          return rs.dateToText(d);
        case FieldCategory::Time:
          return timeText(d, rs.timeSeparator);
        // Also reached from store when a DateTime is written to a text field: the category is then
        // a text one, and both date and time are kept.
        default:
          return rs.dateTimeToText(d);
      }
    }
    std::string operator()(const Bytes& b) const { return std::string(b.begin(), b.end()); }
    std::string operator()(const std::shared_ptr<Dataset>&) const { return "(DATASET)"; }
  };
  return std::visit(Visitor{category, rs}, v);
}

// The owner is kept as a plain pointer, so the dataset must outlive its fields.
Field::Field(Dataset& owner, std::size_t index, FieldDef def)
    : owner_(&owner), index_(index), def_(std::move(def)) {}

const Value& Field::value() const {
  return owner_->currentValue(index_);
}

bool Field::isNull() const {
  return std::holds_alternative<std::monostate>(value());
}

std::string Field::asText() const {
  return valueText(value(), def_.category, owner_->regional());
}

// Null gives 0 and a double rounds with halves away from zero: 2.5 gives 3, -2.5 gives -3. Decimal
// and text failures are rethrown with the field's name; dates, bytes and datasets end in
// wrongKind.
std::int64_t Field::asInt64() const {
  const Value& v = value();
  if (std::holds_alternative<std::monostate>(v)) return 0;
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return std::llround(*d);
  if (auto* x = std::get_if<Decimal>(&v)) {
    try {
      return x->toInt64();
    } catch (const std::exception&) {
      conversionFailed(x->toString(owner_->regional()), "integer value", *this);
    }
  }
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* s = std::get_if<std::string>(&v)) {
    try {
      return owner_->regional().toInt64(*s);
    } catch (const std::exception&) {
      conversionFailed(*s, "integer value", *this);
    }
  }
  wrongKind(*this, "an integer");
}

// Narrows asInt64 with a check: where int has 32 bits, 3000000000 throws instead of wrapping to a
// negative number.
int Field::asInt() const {
  std::int64_t v = asInt64();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    conversionFailed(std::to_string(v), "integer value", *this);
  }
  return static_cast<int>(v);
}

double Field::asDouble() const {
  const Value& v = value();
  if (std::holds_alternative<std::monostate>(v)) return 0;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* x = std::get_if<Decimal>(&v)) return x->toDouble();
  // Integers beyond 2^53 may lose their last digits here: 9007199254740993 becomes
  // 9007199254740992. asDecimal takes the integer without passing through a double.
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* s = std::get_if<std::string>(&v)) {
    try {
      return owner_->regional().toFloat(*s);
    } catch (const std::exception&) {
      conversionFailed(*s, "floating point value", *this);
    }
  }
  wrongKind(*this, "a number");
}

Decimal Field::asDecimal() const {
  const Value& v = value();
  if (std::holds_alternative<std::monostate>(v)) return Decimal();
  if (auto* x = std::get_if<Decimal>(&v)) return *x;
  if (auto* i = std::get_if<std::int64_t>(&v)) return Decimal(*i);
  if (auto* b = std::get_if<bool>(&v)) return Decimal(*b ? 1 : 0);
  // Both a double and a text can fail here, so the handler uses valueText to show either one.
  // Kinds that match neither fall through to wrongKind.
  try {
    if (auto* d = std::get_if<double>(&v)) return Decimal::fromDouble(*d);
    if (auto* s = std::get_if<std::string>(&v)) return Decimal::parse(*s, owner_->regional());
  } catch (const std::exception&) {
    conversionFailed(valueText(v, def_.category, owner_->regional()), "floating point value",
                     *this);
  }
  wrongKind(*this, "a number");
}

DateTime Field::asDateTime() const {
  const Value& v = value();
  if (std::holds_alternative<std::monostate>(v)) return DateTime{};
  if (auto* d = std::get_if<DateTime>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) {
    // Text columns holding dates (computed SQLite columns) use the storage form.
    if (auto iso = parseStorageDate(*s)) return *iso;
    // Second attempt, for text that is not in storage form: it is read as a regional date and
    // time.
    try {
      return owner_->regional().toDateTime(*s);
    } catch (const std::exception&) {
      conversionFailed(*s, "date and time", *this);
    }
  }
  wrongKind(*this, "a date");
}

// Only blobs and text convert; text gives its bytes unchanged. Null and an empty blob both come
// back empty.
Bytes Field::asBytes() const {
  const Value& v = value();
  if (auto* b = std::get_if<Bytes>(&v)) return *b;
  if (auto* s = std::get_if<std::string>(&v)) return Bytes(s->begin(), s->end());
  if (std::holds_alternative<std::monostate>(v)) return {};
  wrongKind(*this, "bytes");
}

// Any non-zero number is true, so 0.5 and -1 are. Text is stricter: "1" is true, but "2" or a
// blank text throws.
bool Field::asBool() const {
  const Value& v = value();
  if (std::holds_alternative<std::monostate>(v)) return false;
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
  if (auto* d = std::get_if<double>(&v)) return *d != 0;
  if (auto* x = std::get_if<Decimal>(&v)) return !x->isZero();
  if (auto* s = std::get_if<std::string>(&v)) {
    if (auto b = parseBool(common::trim(*s, common::kSpacesAndTabs))) return *b;
    conversionFailed(*s, "boolean value", *this);
  }
  wrongKind(*this, "a boolean");
}

// Never throws for a wrong kind: null and non-dataset values both give a null pointer. The result
// shares ownership of the nested dataset.
std::shared_ptr<Dataset> Field::asDataset() const {
  if (auto* p = std::get_if<std::shared_ptr<Dataset>>(&value())) return *p;
  return nullptr;
}

void Field::setNull() {
  owner_->setCurrentValue(index_, std::monostate{});
}

void Field::setText(std::string_view text) {
  const FieldCategory c = def_.category;
  // Text is kept as it is, blanks included, so an empty string here stays a value and does not
  // become null.
  if (isTextCategory(c) || c == FieldCategory::Unsupported) {
    store(std::string(text));
    return;
  }
  if (c == FieldCategory::Blob) {
    store(Bytes(text.begin(), text.end()));
    return;
  }
  // Stands before the blank check, so even empty text is refused and cannot clear a nested
  // dataset.
  if (c == FieldCategory::NestedDataset) wrongKind(*this, "text");
  // Empty text clears a number, date or boolean field, as the original layer did.
  if (common::trim(text, common::kSpacesAndTabs).empty()) {
    setNull();
    return;
  }
  const auto& rs = owner_->regional();
  try {
    if (isIntegerCategory(c)) {
      // Goes through setInt64 and not straight to store, because the range checks for the small
      // categories are there.
      setInt64(rs.toInt64(text));
    } else if (isDecimalCategory(c)) {
      // Straight from the text: no binary float on the way.
      setDecimal(Decimal::parse(text, rs));
    } else if (isFloatCategory(c)) {
      setDouble(rs.toFloat(text));
    } else if (c == FieldCategory::Boolean) {
      auto b = parseBool(common::trim(text, common::kSpacesAndTabs));
      // Caught below, where the message is rebuilt with the field's name and the text as given.
      if (!b) throw common::ConversionError("boolean");
      setBool(*b);
    } else if (c == FieldCategory::Date) {
      setDateTime(rs.toDate(text));
    } else if (c == FieldCategory::Time) {
      auto t = parseTime(common::trim(text, common::kSpacesAndTabs), rs.timeSeparator);
      if (!t) throw common::ConversionError("time");
      setDateTime(*t);
    } else {
      setDateTime(rs.toDateTime(text));
    }
  } catch (const FieldConversionError&) {
    // Already names the field and the exact reason. "40000" for a SmallInt field fails in setInt64
    // as a "small integer value"; the next handler would relabel it.
    throw;
  } catch (const std::exception&) {
    const char* what = isIntegerCategory(c)          ? "integer value"
                       : isFloatCategory(c)          ? "floating point value"
                       : c == FieldCategory::Boolean ? "boolean value"
                       : c == FieldCategory::Date    ? "date"
                       : c == FieldCategory::Time    ? "time"
                                                     : "date and time";
    conversionFailed(text, what, *this);
  }
}

// The limits follow the field's category: SmallInt takes 32767 and refuses 32768, Integer takes
// the 32-bit range. Other categories pass unchecked to store, which converts the number to their
// own form.
void Field::setInt64(std::int64_t v) {
  const FieldCategory c = def_.category;
  if (c == FieldCategory::SmallInt && (v < -32768 || v > 32767)) {
    conversionFailed(std::to_string(v), "small integer value", *this);
  }
  if (c == FieldCategory::Integer && (v < std::numeric_limits<std::int32_t>::min() ||
                                      v > std::numeric_limits<std::int32_t>::max())) {
    conversionFailed(std::to_string(v), "integer value", *this);
  }
  store(v);
}

// This setter and those below only wrap their argument; store decides whether the category accepts
// it and how it is converted.
void Field::setDouble(double v) {
  store(v);
}
void Field::setDecimal(const Decimal& v) {
  store(v);
}
void Field::setDateTime(const DateTime& v) {
  store(v);
}
void Field::setBytes(Bytes v) {
  store(std::move(v));
}
void Field::setBool(bool v) {
  store(v);
}
void Field::setDataset(std::shared_ptr<Dataset> v) {
  store(std::move(v));
}

// Text and integers take the setters that parse and check ranges. Sent straight to store, a string
// such as "12" would be refused by a numeric field.
void Field::setValue(const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return setNull();
  if (auto* s = std::get_if<std::string>(&v)) return setText(*s);
  if (auto* i = std::get_if<std::int64_t>(&v)) return setInt64(*i);
  store(v);
}

// Normalises a value to the alternative the category holds.
void Field::store(Value v) {
  const FieldCategory c = def_.category;
  const auto& rs = owner_->regional();
  // Null suits every category, and must leave before the kind checks below, which would refuse it.
  if (std::holds_alternative<std::monostate>(v)) {
    owner_->setCurrentValue(index_, std::move(v));
    return;
  }
  if (isTextCategory(c)) {
    if (!std::holds_alternative<std::string>(v)) v = valueText(v, c, rs);
  } else if (isIntegerCategory(c)) {
    if (auto* d = std::get_if<double>(&v)) {
      // NaN and infinity have no integer form, and llround gives an unspecified result for them.
      if (!std::isfinite(*d)) conversionFailed(rs.floatToText(*d), "integer value", *this);
      v = static_cast<std::int64_t>(std::llround(*d));
    } else if (auto* x = std::get_if<Decimal>(&v)) {
      try {
        v = x->toInt64();
      } catch (const std::exception&) {
        conversionFailed(x->toString(rs), "integer value", *this);
      }
    } else if (auto* b = std::get_if<bool>(&v)) {
      v = std::int64_t{*b ? 1 : 0};
    } else if (!std::holds_alternative<std::int64_t>(v)) {
      wrongKind(*this, "an integer");
    }
  } else if (isDecimalCategory(c)) {
    // Built apart from v, because the pointers below look into v and must stay valid until the
    // result is ready.
    Decimal x;
    if (auto* p = std::get_if<Decimal>(&v))
      x = *p;
    else if (auto* i = std::get_if<std::int64_t>(&v))
      x = Decimal(*i);
    else if (auto* d = std::get_if<double>(&v)) {
      try {
        x = Decimal::fromDouble(*d);
      } catch (const std::exception&) {
        conversionFailed(rs.floatToText(*d), "floating point value", *this);
      }
    } else
      wrongKind(*this, "a number");
    // Only Currency is cut to a fixed scale, so 1.23456 is kept as 1.2346; other decimal
    // categories keep their digits.
    if (c == FieldCategory::Currency) x = x.round(kCurrencyPlaces);
    v = x;
  } else if (isFloatCategory(c)) {
    // Whatever number comes in, a float field ends up holding a double; a Decimal may lose digits
    // on the way.
    double d = 0;
    if (auto* p = std::get_if<double>(&v))
      d = *p;
    else if (auto* i = std::get_if<std::int64_t>(&v))
      d = static_cast<double>(*i);
    else if (auto* x = std::get_if<Decimal>(&v))
      d = x->toDouble();
    else
      wrongKind(*this, "a number");
    v = d;
  } else if (c == FieldCategory::Boolean) {
    if (auto* i = std::get_if<std::int64_t>(&v))
      v = *i != 0;
    else if (auto* d = std::get_if<double>(&v))
      v = *d != 0;
    else if (auto* x = std::get_if<Decimal>(&v))
      v = !x->isZero();
    else if (!std::holds_alternative<bool>(v))
      wrongKind(*this, "a boolean");
  } else if (isDateTimeCategory(c)) {
    // d points into v, so the edits below change the value that gets stored.
    auto* d = std::get_if<DateTime>(&v);
    if (!d) wrongKind(*this, "a date");
    if (c == FieldCategory::Date) {
      // A Date field keeps midnight only: 2024-05-10 14:30 is stored as 2024-05-10 00:00.
      d->hour = d->minute = d->second = d->millisecond = 0;
    } else if (c == FieldCategory::Time) {
      // A Time field swaps the date for the common one and keeps the clock part, milliseconds
      // included, so equal times are equal values.
      d->year = kTimeOnlyDate.year;
      d->month = kTimeOnlyDate.month;
      d->day = kTimeOnlyDate.day;
    }
  } else if (c == FieldCategory::Blob) {
    if (auto* s = std::get_if<std::string>(&v))
      v = Bytes(s->begin(), s->end());
    else if (!std::holds_alternative<Bytes>(v))
      wrongKind(*this, "bytes");
  } else if (c == FieldCategory::NestedDataset) {
    // A category with no branch in this chain, such as Unsupported, stores the value as it came.
    if (!std::holds_alternative<std::shared_ptr<Dataset>>(v)) wrongKind(*this, "a dataset");
  }
  // The dataset is touched only once the value fits; a conversion that throws above leaves the old
  // value in place.
  owner_->setCurrentValue(index_, std::move(v));
}

}  // namespace trelvo::db
