#pragma once
// Entry point of the dataset / JSON converter. Converters are shared objects
// (std::shared_ptr) that live while someone holds them; a converter releases
// an owned source when it lets go of it and only observes any other.

#include <memory>
#include <nlohmann/json.hpp>

#include "convert/converter_types.h"
#include "convert/dataset_converter.h"
#include "convert/iso_text.h"
#include "convert/json_converter.h"
#include "db/dataset.h"

namespace trelvo::convert {

class IConverter {
 public:
  virtual ~IConverter() = default;

  virtual std::shared_ptr<IDataSetConverter> DataSet() = 0;
  virtual std::shared_ptr<IDataSetConverter> DataSet(db::Dataset& dataSet) = 0;
  virtual std::shared_ptr<IDataSetConverter> DataSet(std::shared_ptr<db::Dataset> dataSet,
                                                     bool owns) = 0;
  virtual std::shared_ptr<IJSONConverter> JSON() = 0;
  virtual std::shared_ptr<IJSONConverter> JSON(const nlohmann::ordered_json& json) = 0;
  virtual std::shared_ptr<IJSONConverter> JSON(nlohmann::ordered_json&& json) = 0;
  virtual std::shared_ptr<IJSONConverter> JSON(std::shared_ptr<nlohmann::ordered_json> json,
                                               bool owns) = 0;
};

// Holds no state: every call gives a new converter.
class TConverter final : public IConverter {
 public:
  static std::shared_ptr<IConverter> New();

  std::shared_ptr<IDataSetConverter> DataSet() override;
  std::shared_ptr<IDataSetConverter> DataSet(db::Dataset& dataSet) override;
  std::shared_ptr<IDataSetConverter> DataSet(std::shared_ptr<db::Dataset> dataSet,
                                             bool owns) override;
  std::shared_ptr<IJSONConverter> JSON() override;
  std::shared_ptr<IJSONConverter> JSON(const nlohmann::ordered_json& json) override;
  std::shared_ptr<IJSONConverter> JSON(nlohmann::ordered_json&& json) override;
  std::shared_ptr<IJSONConverter> JSON(std::shared_ptr<nlohmann::ordered_json> json,
                                       bool owns) override;
};

// Every row of `dataSet` as a JSON array, null when it has no rows (the
// dataset is not owned). This is what the service answers a read with.
nlohmann::ordered_json AsJSONArray(db::Dataset& dataSet);

}  // namespace trelvo::convert
