#pragma once
// JSON to dataset: objects become rows, members become field values.

#include <memory>

#include "common/json.h"
#include "db/dataset.h"

namespace trelvo::convert {

class IJSONConverter {
 public:
  virtual ~IJSONConverter() = default;

  // Takes a JSON object or array as the new source, letting go of both
  // previous ones. A plain reference is only observed; a shared value is held
  // when `owns` is set. A value that is neither object nor array leaves the
  // converter without a source. A temporary is moved in and owned, so it
  // cannot dangle.
  virtual std::shared_ptr<IJSONConverter> Source(const common::Json& json) = 0;
  virtual std::shared_ptr<IJSONConverter> Source(common::Json&& json) = 0;
  virtual std::shared_ptr<IJSONConverter> Source(std::shared_ptr<common::Json> json, bool owns) = 0;

  // Appends the source's rows to the dataset. Throws EDataSetConverterException
  // "JSON Value Uninformed." without a source.
  virtual void ToDataSet(db::Dataset& dataSet) = 0;
  // Edits the dataset's rows 1..n instead of appending.
  virtual void ToRecord(db::Dataset& dataSet) = 0;
};

class TJSONConverter final : public IJSONConverter,
                             public std::enable_shared_from_this<TJSONConverter> {
 public:
  static std::shared_ptr<TJSONConverter> New();

  std::shared_ptr<IJSONConverter> Source(const common::Json& json) override;
  std::shared_ptr<IJSONConverter> Source(common::Json&& json) override;
  std::shared_ptr<IJSONConverter> Source(std::shared_ptr<common::Json> json, bool owns) override;
  void ToDataSet(db::Dataset& dataSet) override;
  void ToRecord(db::Dataset& dataSet) override;

 private:
  TJSONConverter() = default;
  void take(const common::Json* json);

  const common::Json* fJSONObject = nullptr;
  const common::Json* fJSONArray = nullptr;
  std::shared_ptr<common::Json> owned_;
  bool fOwns = false;
  bool fIsRecord = false;
};

// Writes one object into the dataset: moves to row `rowNumber` (1-based) when
// it is positive and the dataset has more than one row, then edits the
// current row (`isRecord`) or appends one, sets the fields and posts.
void JSONObjectToDataSet(const common::Json& object, db::Dataset& dataSet, bool isRecord,
                         std::size_t rowNumber);
// Arrays nested deeper than this inside one another are refused.
inline constexpr int kMaxArrayNesting = 64;

// Writes each object of the array in turn; nested arrays are walked the same
// way (deeper than kMaxArrayNesting fails with "JSON nesting too deep").
void JSONArrayToDataSet(const common::Json& array, db::Dataset& dataSet, bool isRecord);

}  // namespace trelvo::convert
