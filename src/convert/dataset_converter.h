#pragma once
// Dataset to JSON: one object per row, one member per field.

#include <memory>

#include "common/json.h"
#include "db/dataset.h"

namespace trelvo::convert {

class IDataSetConverter {
 public:
  virtual ~IDataSetConverter() = default;

  // Takes a new source (letting go of the previous one) and returns this
  // converter so calls chain. A plain reference is only observed; a shared
  // dataset is held, and released with the converter, when `owns` is set.
  virtual std::shared_ptr<IDataSetConverter> Source(db::Dataset& dataSet) = 0;
  virtual std::shared_ptr<IDataSetConverter> Source(std::shared_ptr<db::Dataset> dataSet,
                                                    bool owns) = 0;

  // The current row as an object; null when the dataset has no rows.
  // Throws EDataSetConverterException "DataSet Uninformed." without a source.
  virtual common::Json AsJSONObject() = 0;
  // Every row as an array; null when the dataset has no rows.
  virtual common::Json AsJSONArray() = 0;
};

class TDataSetConverter final : public IDataSetConverter,
                                public std::enable_shared_from_this<TDataSetConverter> {
 public:
  static std::shared_ptr<TDataSetConverter> New();

  std::shared_ptr<IDataSetConverter> Source(db::Dataset& dataSet) override;
  std::shared_ptr<IDataSetConverter> Source(std::shared_ptr<db::Dataset> dataSet,
                                            bool owns) override;
  common::Json AsJSONObject() override;
  common::Json AsJSONArray() override;

 private:
  TDataSetConverter() = default;
  db::Dataset& requireSource() const;

  db::Dataset* fDataSet = nullptr;
  // Set only while the converter owns its source; holding it keeps it alive.
  std::shared_ptr<db::Dataset> owned_;
  bool fOwns = false;
};

// The rows of a dataset as JSON (null when it has none), row by row in the
// order of the fields. The position of the dataset is kept, also on failure.
common::Json DataSetToJSONArray(db::Dataset& dataSet);
common::Json DataSetToJSONObject(db::Dataset& dataSet);

}  // namespace trelvo::convert
