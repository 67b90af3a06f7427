#include "integration/request_members.h"

#include <stdexcept>

#include "common/metrics.h"
#include "rest/json_body.h"

namespace trelvo::integration {

std::string valueText(const rest::Json& value) {
  if (value.is_object() || value.is_array()) return {};
  return rest::jsonText(value);
}

const rest::Json& memberValue(const rest::Json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  if (it == object.end()) {
    throw std::runtime_error("O campo \"" + std::string(key) + "\" não foi encontrado no json!");
  }
  return *it;
}

std::string memberText(const rest::Json& object, std::string_view key) {
  return valueText(memberValue(object, key));
}

void countOutcome(std::string_view family, std::string_view help, const rest::Json& result) {
  const auto status = result.find("status");
  const bool known = status != result.end() && status->is_string();
  common::metrics()
      .counter(family, help,
               common::metricLabel("status", known ? status->get<std::string>() : "none"))
      .add();
}

}  // namespace trelvo::integration
