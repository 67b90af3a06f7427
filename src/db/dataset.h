#pragma once
// In-memory datasets: typed fields, rows, a current-row cursor and the
// browse / edit / insert states of the original data layer. Query results
// and working sets are datasets; the JSON converter works on this API only.
//
// Rules worth knowing:
// - Field setters need the dataset in Edit or Insert state (edit()/append()),
//   as in the original data layer; moving the cursor posts a pending edit.
// - Reading a field reads the edit buffer while editing, else the current row.
// - Text given to setText() is converted with the dataset's regional settings
//   (common::regional() unless setRegional() was called). A failure throws
//   FieldConversionError, e.g. "'abc' is not a valid integer value for field
//   'QUANTIDADE'".
// - Decimal and Currency values are held exactly as common::Decimal (text
//   is parsed with the regional decimal mark, never through a double);
//   Currency is rounded to four decimal places when set. Float is a double. Date/Time values are
//   held as DateTime (Date: time part zero; Time: date part 1899-12-30).
// - A dataset may hold two fields with the same name (a select that names a
//   column twice); findField() returns the first.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/decimal.h"
#include "common/regional.h"

namespace trelvo::db {

using common::DateTime;
using common::Decimal;
using Bytes = std::vector<std::uint8_t>;

// Type category of a field. Unsupported covers column types the converter
// refuses (fixed-length char mapped by a driver, unsigned, intervals, ...).
enum class FieldCategory {
  Text,
  Memo,
  SmallInt,
  Integer,
  LargeInt,
  Boolean,
  Float,
  Decimal,   // exact decimal in the database and in memory (common::Decimal)
  Currency,  // four decimal places
  Date,
  Time,
  DateTime,
  TimeStamp,
  Blob,
  NestedDataset,
  Unsupported,
};

const char* categoryName(FieldCategory category);
bool isIntegerCategory(FieldCategory c);   // SmallInt, Integer, LargeInt
bool isFloatCategory(FieldCategory c);     // Float, Decimal, Currency
bool isDecimalCategory(FieldCategory c);   // Decimal, Currency (held as Decimal)
bool isDateTimeCategory(FieldCategory c);  // Date, Time, DateTime, TimeStamp
bool isTextCategory(FieldCategory c);      // Text, Memo

class Dataset;

// One cell. monostate is SQL NULL. Decimal and Currency fields hold Decimal.
using Value = std::variant<std::monostate, std::string, std::int64_t, double, bool, DateTime, Bytes,
                           std::shared_ptr<Dataset>, Decimal>;

// Every error the db layer throws derives from this one.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value that a field cannot take (text that does not convert, wrong kind).
class FieldConversionError : public DbError {
 public:
  using DbError::DbError;
};

struct FieldDef {
  FieldDef() = default;
  FieldDef(std::string fieldName, FieldCategory fieldCategory, bool isNullable = true,
           std::string originText = {})
      : name(std::move(fieldName)),
        category(fieldCategory),
        nullable(isNullable),
        origin(std::move(originText)) {}

  std::string name;
  FieldCategory category = FieldCategory::Text;
  bool nullable = true;
  std::string origin;  // free text attribute (the converter reads it)
  int size = 0;        // text length or numeric precision when known
  int scale = 0;
};

class Field {
 public:
  Field(Dataset& owner, std::size_t index, FieldDef def);
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  const std::string& name() const { return def_.name; }
  FieldCategory category() const { return def_.category; }
  bool nullable() const { return def_.nullable; }
  const std::string& origin() const { return def_.origin; }
  const FieldDef& def() const { return def_; }
  std::size_t index() const { return index_; }
  Dataset& dataset() const { return *owner_; }

  // Reading. On NULL: text "", numbers 0, bool false, DateTime{} , bytes empty.
  bool isNull() const;
  const Value& value() const;
  std::string asText() const;  // regional format for numbers and dates
  std::int64_t asInt64() const;
  int asInt() const;
  double asDouble() const;
  // Exact for Decimal, Currency, integer and text values; a Float by its
  // shortest text (see Decimal::fromDouble).
  Decimal asDecimal() const;
  DateTime asDateTime() const;
  Bytes asBytes() const;
  bool asBool() const;
  std::shared_ptr<Dataset> asDataset() const;  // NestedDataset fields; may be null

  // Writing (dataset in Edit or Insert state). Each converts to the field's
  // category and throws FieldConversionError when it cannot.
  void setNull();
  void setText(std::string_view text);
  void setInt64(std::int64_t v);
  void setDouble(double v);
  void setDecimal(const Decimal& v);
  void setDateTime(const DateTime& v);
  void setBytes(Bytes v);
  void setBool(bool v);
  void setDataset(std::shared_ptr<Dataset> v);
  // Dispatches on the alternative: NULL → setNull, text → setText (so text
  // is converted with the regional settings), integer → setInt64, ...
  void setValue(const Value& v);

 private:
  void store(Value v);

  Dataset* owner_;
  std::size_t index_;
  FieldDef def_;
};

// Change state of a row, kept for working sets (cached updates).
enum class RowStatus { Unchanged, Inserted, Modified };

struct Row {
  std::vector<Value> values;
  RowStatus status = RowStatus::Unchanged;
  // Values as fetched, for the key of UPDATE/DELETE; empty while Unchanged.
  std::vector<Value> original;
};

enum class DatasetState { Inactive, Browse, Edit, Insert };

class Dataset {
 public:
  Dataset();
  explicit Dataset(std::vector<FieldDef> fields);  // opened, no rows
  virtual ~Dataset();
  Dataset(const Dataset&) = delete;
  Dataset& operator=(const Dataset&) = delete;

  // Structure.
  std::size_t fieldCount() const { return fields_.size(); }
  Field& field(std::size_t index);
  const Field& field(std::size_t index) const;
  Field* findField(std::string_view name);  // case-insensitive, first match
  const Field* findField(std::string_view name) const;
  Field& fieldByName(std::string_view name);  // throws DbError "Field 'X' not found"
  const Field& fieldByName(std::string_view name) const;
  std::vector<FieldDef> fieldDefs() const;

  const common::RegionalSettings& regional() const;
  void setRegional(const common::RegionalSettings& settings);  // copied

  // Opening: replaces fields and rows, state Browse, cursor on the first row.
  void assign(std::vector<FieldDef> fields, std::vector<Row> rows);
  bool isOpen() const { return state_ != DatasetState::Inactive; }
  virtual void close();  // drops rows, state Inactive (fields kept)

  // Cursor. recNo() is 1-based, 0 when there is no row.
  std::size_t recordCount() const { return rows_.size(); }
  bool isEmpty() const { return rows_.empty(); }
  bool eof() const { return eof_; }
  bool bof() const { return bof_; }
  std::size_t recNo() const;
  void first();
  void last();
  void next();
  void prior();
  // Moves by delta rows (clamped), returns the rows actually moved.
  long moveBy(long delta);
  void setRecNo(std::size_t recNo);  // 1-based, clamped to the rows
  // Moves to the first row whose field equals the value (text compared by
  // asText(), case-sensitive). Stays put and returns false when none.
  bool locate(std::string_view fieldName, const Value& value);

  // Editing.
  DatasetState state() const { return state_; }
  void append();  // new row at the end, state Insert (posts a pending edit first)
  void edit();    // edit the current row; no-op when already editing
  void post();    // stores the buffer; new rows become the current row
  void cancel();  // drops the buffer
  void remove();  // deletes the current row (Delete in the original layer)

  // Cached-update log: rows deleted since the last commitUpdates(), and
  // whether anything is pending.
  const std::vector<Row>& deletedRows() const { return deleted_; }
  bool hasPendingUpdates() const;
  void commitUpdates();  // every row Unchanged, deletions forgotten
  std::vector<Row>& rows() { return rows_; }
  const std::vector<Row>& rows() const { return rows_; }

 protected:
  friend class Field;
  // Replaces the rows keeping the fields (a re-run of the same select).
  void replaceRows(std::vector<Row> rows);
  std::vector<Row>& mutableDeletedRows() { return deleted_; }
  const Value& currentValue(std::size_t index) const;
  void setCurrentValue(std::size_t index, Value v);

 private:
  void requireRow() const;

  std::vector<std::unique_ptr<Field>> fields_;
  std::vector<Row> rows_;
  std::vector<Row> deleted_;
  std::size_t cursor_ = 0;  // index into rows_
  bool eof_ = true;
  bool bof_ = true;
  DatasetState state_ = DatasetState::Inactive;
  Row buffer_;  // edit / insert buffer
  std::unique_ptr<common::RegionalSettings> regional_;
};

}  // namespace trelvo::db
