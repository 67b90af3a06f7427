/*
 * Keeps a table in memory behind typed fields. Stored rows sit in rows_, the one row being edited
 * or added sits in buffer_, and state_ decides which of the two a field reads. edit() or append()
 * fills the buffer, field writes go into it, post() moves it into rows_ and cancel() drops it.
 * Cursor moves call post() first, so leaving a row keeps its changes. Row status, original values
 * and deleted_ record the changes until commitUpdates() or a new set of rows clears them.
 */
#include "db/dataset.h"

#include <algorithm>

#include "db/text_util.h"

namespace trelvo::db {

const char* categoryName(FieldCategory c) {
  switch (c) {
    case FieldCategory::Text:
      return "Text";
    case FieldCategory::Memo:
      return "Memo";
    case FieldCategory::SmallInt:
      return "SmallInt";
    case FieldCategory::Integer:
      return "Integer";
    case FieldCategory::LargeInt:
      return "LargeInt";
    case FieldCategory::Boolean:
      return "Boolean";
    case FieldCategory::Float:
      return "Float";
    case FieldCategory::Decimal:
      return "Decimal";
    case FieldCategory::Currency:
      return "Currency";
    case FieldCategory::Date:
      return "Date";
    case FieldCategory::Time:
      return "Time";
    case FieldCategory::DateTime:
      return "DateTime";
    case FieldCategory::TimeStamp:
      return "TimeStamp";
    case FieldCategory::Blob:
      return "Blob";
    case FieldCategory::NestedDataset:
      return "NestedDataset";
    case FieldCategory::Unsupported:
      return "Unsupported";
  }
  // Reached only by a value outside the enumerators. With no default label above, compilers can
  // warn when a new category is not handled.
  return "Unsupported";
}

bool isIntegerCategory(FieldCategory c) {
  return c == FieldCategory::SmallInt || c == FieldCategory::Integer ||
         c == FieldCategory::LargeInt;
}
bool isFloatCategory(FieldCategory c) {
  return c == FieldCategory::Float || c == FieldCategory::Decimal || c == FieldCategory::Currency;
}

bool isDecimalCategory(FieldCategory c) {
  return c == FieldCategory::Decimal || c == FieldCategory::Currency;
}
bool isDateTimeCategory(FieldCategory c) {
  return c == FieldCategory::Date || c == FieldCategory::Time || c == FieldCategory::DateTime ||
         c == FieldCategory::TimeStamp;
}
bool isTextCategory(FieldCategory c) {
  return c == FieldCategory::Text || c == FieldCategory::Memo;
}

Dataset::Dataset() = default;

Dataset::Dataset(std::vector<FieldDef> fields) {
  assign(std::move(fields), {});
}

Dataset::~Dataset() = default;

Field& Dataset::field(std::size_t index) {
  if (index >= fields_.size()) throw DbError("Field index out of range");
  return *fields_[index];
}

const Field& Dataset::field(std::size_t index) const {
  if (index >= fields_.size()) throw DbError("Field index out of range");
  return *fields_[index];
}

// The exact pass runs over all fields before case is ignored, so with fields "id" and "ID" a
// search for "ID" gives the second one, while "Id" gives the first.
Field* Dataset::findField(std::string_view name) {
  // Names are mostly written as the select gives them: try that first.
  for (auto& f : fields_) {
    if (f->name() == name) return f.get();
  }
  for (auto& f : fields_) {
    if (equalsIgnoreCase(f->name(), name)) return f.get();
  }
  return nullptr;
}

const Field* Dataset::findField(std::string_view name) const {
  return const_cast<Dataset*>(this)->findField(name);
}

Field& Dataset::fieldByName(std::string_view name) {
  if (Field* f = findField(name)) return *f;
  throw DbError("Field '" + std::string(name) + "' not found");
}

const Field& Dataset::fieldByName(std::string_view name) const {
  return const_cast<Dataset*>(this)->fieldByName(name);
}

std::vector<FieldDef> Dataset::fieldDefs() const {
  std::vector<FieldDef> defs;
  defs.reserve(fields_.size());
  for (const auto& f : fields_) defs.push_back(f->def());
  return defs;
}

const common::RegionalSettings& Dataset::regional() const {
  return regional_ ? *regional_ : common::regional();
}

void Dataset::setRegional(const common::RegionalSettings& settings) {
  regional_ = std::make_unique<common::RegionalSettings>(settings);
}

void Dataset::assign(std::vector<FieldDef> fields, std::vector<Row> rows) {
  fields_.clear();
  fields_.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A field's index is also the position of its value in each row, so rows must list their
    // values in field order. Pointers to the earlier Field objects are dead after the clear()
    // above.
    fields_.push_back(std::make_unique<Field>(*this, i, std::move(fields[i])));
  }
  replaceRows(std::move(rows));
}

// Discards a pending edit instead of posting it, along with the change log. The Field objects
// stay, so pointers to them remain valid when only the rows are replaced.
void Dataset::replaceRows(std::vector<Row> rows) {
  rows_ = std::move(rows);
  deleted_.clear();
  buffer_ = Row{};
  state_ = DatasetState::Browse;
  cursor_ = 0;
  bof_ = true;
  eof_ = rows_.empty();
}

void Dataset::close() {
  rows_.clear();
  deleted_.clear();
  buffer_ = Row{};
  cursor_ = 0;
  bof_ = eof_ = true;
  state_ = DatasetState::Inactive;
}

// While a new row is being typed in, this still gives the stored row under the cursor; the new one
// has no number until post().
std::size_t Dataset::recNo() const {
  return rows_.empty() ? 0 : cursor_ + 1;
}

void Dataset::first() {
  post();
  cursor_ = 0;
  bof_ = true;
  eof_ = rows_.empty();
}

void Dataset::last() {
  post();
  cursor_ = rows_.empty() ? 0 : rows_.size() - 1;
  bof_ = rows_.empty();
  eof_ = true;
}

void Dataset::next() {
  moveBy(1);
}

void Dataset::prior() {
  moveBy(-1);
}

// A move past either end stops on the last valid row and raises the matching flag. With 5 rows and
// the cursor at index 3, moveBy(4) aims at 7, sets eof_, lands on index 4 and returns 1. Landing
// exactly on the last row leaves eof_ false, so a loop on next() still visits it.
long Dataset::moveBy(long delta) {
  post();
  if (rows_.empty()) {
    bof_ = eof_ = true;
    return 0;
  }
  long target = static_cast<long>(cursor_) + delta;
  long lastIndex = static_cast<long>(rows_.size()) - 1;
  bof_ = target < 0;
  eof_ = target > lastIndex;
  target = std::clamp(target, 0L, lastIndex);
  long moved = target - static_cast<long>(cursor_);
  cursor_ = static_cast<std::size_t>(target);
  return moved;
}

void Dataset::setRecNo(std::size_t recNo) {
  post();
  // Clamping needs a lower bound no greater than the upper one, which 1 and a size of 0 would
  // break.
  if (rows_.empty()) return;
  cursor_ = std::clamp<std::size_t>(recNo, 1, rows_.size()) - 1;
  bof_ = eof_ = false;
}

// Both sides are compared as text formatted for the field's category, so the kind of value passed
// in need not match the stored one. NULL matches only NULL, never an empty text. Posting before
// the scan makes a pending new row findable too.
bool Dataset::locate(std::string_view fieldName, const Value& value) {
  Field& f = fieldByName(fieldName);
  post();
  std::string wanted = valueText(value, f.category(), regional());
  bool wantNull = std::holds_alternative<std::monostate>(value);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Value& v = rows_[i].values[f.index()];
    bool isNull = std::holds_alternative<std::monostate>(v);
    if (wantNull ? isNull : (!isNull && valueText(v, f.category(), regional()) == wanted)) {
      cursor_ = i;
      bof_ = eof_ = false;
      return true;
    }
  }
  return false;
}

void Dataset::append() {
  if (state_ == DatasetState::Inactive)
    throw DbError("Cannot perform this operation on a closed dataset");
  post();
  // The fresh values are all monostate, so each field of a new row starts as NULL. rows_ is
  // untouched until post().
  buffer_ = Row{std::vector<Value>(fields_.size()), RowStatus::Inserted, {}};
  state_ = DatasetState::Insert;
}

void Dataset::edit() {
  // Copying the row again would overwrite what was already typed into the buffer.
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) return;
  requireRow();
  buffer_ = rows_[cursor_];
  state_ = DatasetState::Edit;
}

void Dataset::post() {
  if (state_ == DatasetState::Insert) {
    rows_.push_back(std::move(buffer_));
    cursor_ = rows_.size() - 1;
    bof_ = eof_ = false;
  } else if (state_ == DatasetState::Edit) {
    Row& row = rows_[cursor_];
    // Only the first posted edit saves the old values. A second one finds the row Modified and
    // leaves original as fetched, and an Inserted row stays Inserted, having no fetched values to
    // keep.
    if (row.status == RowStatus::Unchanged) {
      row.original = std::move(row.values);
      row.status = RowStatus::Modified;
    }
    row.values = std::move(buffer_.values);
  } else {
    return;
  }
  buffer_ = Row{};
  state_ = DatasetState::Browse;
}

void Dataset::cancel() {
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) {
    buffer_ = Row{};
    state_ = DatasetState::Browse;
  }
}

void Dataset::remove() {
  // A row still being inserted exists only in the buffer, so dropping that is the whole deletion
  // and the stored rows stay as they are.
  if (state_ == DatasetState::Insert) {
    cancel();
    return;
  }
  cancel();
  requireRow();
  Row row = std::move(rows_[cursor_]);
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(cursor_));
  // The log keeps a deleted row with its fetched values, undoing posted edits first. A row that
  // was inserted since the last commit leaves no trace.
  if (row.status != RowStatus::Inserted) {
    if (row.status == RowStatus::Modified) row.values = std::move(row.original);
    row.original.clear();
    deleted_.push_back(std::move(row));
  }
  // The cursor keeps its index and so stands on the row that followed; after the last row goes, it
  // steps back. Deleting index 2 of 3 leaves it at 1.
  if (cursor_ >= rows_.size() && !rows_.empty()) cursor_ = rows_.size() - 1;
  eof_ = rows_.empty();
  bof_ = rows_.empty() || cursor_ == 0;
}

bool Dataset::hasPendingUpdates() const {
  if (!deleted_.empty()) return true;
  return std::any_of(rows_.begin(), rows_.end(),
                     [](const Row& r) { return r.status != RowStatus::Unchanged; });
}

void Dataset::commitUpdates() {
  // A pending edit must reach rows_ first, or it would be marked as a change after this commit.
  post();
  deleted_.clear();
  for (Row& r : rows_) {
    r.status = RowStatus::Unchanged;
    r.original.clear();
  }
}

const Value& Dataset::currentValue(std::size_t index) const {
  // The function returns a reference, so NULL needs an object that outlives the call. The index is
  // not checked here and must be a valid field index.
  static const Value kNull;
  if (state_ == DatasetState::Edit || state_ == DatasetState::Insert) return buffer_.values[index];
  if (rows_.empty() || state_ == DatasetState::Inactive) return kNull;
  return rows_[cursor_].values[index];
}

void Dataset::setCurrentValue(std::size_t index, Value v) {
  if (state_ != DatasetState::Edit && state_ != DatasetState::Insert) {
    throw DbError("Dataset not in edit or insert mode");
  }
  buffer_.values[index] = std::move(v);
}

void Dataset::requireRow() const {
  if (state_ == DatasetState::Inactive)
    throw DbError("Cannot perform this operation on a closed dataset");
  if (rows_.empty()) throw DbError("Cannot perform this operation on an empty dataset");
}

}  // namespace trelvo::db
