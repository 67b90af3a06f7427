#pragma once
// The JSON object model of every layer: member order is part of the
// contract, so objects keep the order their members were added in.

#include <nlohmann/json.hpp>

namespace trelvo::common {

using Json = nlohmann::ordered_json;

}  // namespace trelvo::common
