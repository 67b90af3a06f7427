/*
 * A thin factory over the two converter classes: each function creates a fresh converter and, when
 * given a source, hands it to Source before returning. The converter holds moved JSON and sources
 * passed with owns set.
 */
#include "convert/converter.h"

namespace trelvo::convert {

std::shared_ptr<IConverter> TConverter::New() {
  return std::make_shared<TConverter>();
}

std::shared_ptr<IDataSetConverter> TConverter::DataSet() {
  return TDataSetConverter::New();
}

std::shared_ptr<IDataSetConverter> TConverter::DataSet(db::Dataset& dataSet) {
  return TDataSetConverter::New()->Source(dataSet);
}

// With owns false only the address is kept, so the caller must hold the dataset until the
// conversion is done.
std::shared_ptr<IDataSetConverter> TConverter::DataSet(std::shared_ptr<db::Dataset> dataSet,
                                                       bool owns) {
  return TDataSetConverter::New()->Source(std::move(dataSet), owns);
}

std::shared_ptr<IJSONConverter> TConverter::JSON() {
  return TJSONConverter::New();
}

std::shared_ptr<IJSONConverter> TConverter::JSON(const nlohmann::ordered_json& json) {
  return TJSONConverter::New()->Source(json);
}

std::shared_ptr<IJSONConverter> TConverter::JSON(nlohmann::ordered_json&& json) {
  return TJSONConverter::New()->Source(std::move(json));
}

std::shared_ptr<IJSONConverter> TConverter::JSON(std::shared_ptr<nlohmann::ordered_json> json,
                                                 bool owns) {
  return TJSONConverter::New()->Source(std::move(json), owns);
}

// The temporary converter lives until the end of the full expression, past the conversion itself.
nlohmann::ordered_json AsJSONArray(db::Dataset& dataSet) {
  return TConverter::New()->DataSet(dataSet)->AsJSONArray();
}

}  // namespace trelvo::convert
