#include "integration/request_members.h"

#include <stdexcept>

#include "common/json_body.h"
#include "common/metrics.h"
#include "db/dataset.h"

namespace trelvo::integration {

std::string valueText(const rest::Json& value) {
  if (value.is_object() || value.is_array()) return {};
  return common::jsonText(value);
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

void countOutcome(std::string_view family, std::string_view help, const rest::Json& result,
                  common::JournaledCall& call, bool erpFailure) {
  const auto status = result.find("status");
  const bool known = status != result.end() && status->is_string();
  common::metrics()
      .counter(family, help,
               common::metricLabel("status", known ? status->get<std::string>() : "none"))
      .add();
  const auto mensagem = result.find("mensagem");
  const bool ok = known && status->get<std::string>() == "1";
  call.finish(ok           ? common::CallOutcome::Success
              : erpFailure ? common::CallOutcome::ErpFailure
                           : common::CallOutcome::Refusal,
              mensagem != result.end() && mensagem->is_string() ? mensagem->get<std::string>()
                                                                : std::string());
}

bool falhaDoErp(const std::exception& e) {
  return dynamic_cast<const db::DbError*>(&e) != nullptr &&
         dynamic_cast<const db::FieldConversionError*>(&e) == nullptr;
}

std::string identificadoresPreCadastro(const rest::Json& jsonObj) {
  std::string out;
  const auto clients = jsonObj.find("clients");
  if (clients == jsonObj.end() || !clients->is_array()) return out;
  for (const rest::Json& client : *clients) {
    if (!client.is_object()) continue;
    const auto id = client.find("id_cliente_trelvo");
    if (id == client.end() || id->is_null()) continue;
    if (!out.empty()) out += ", ";
    out += valueText(*id);
    if (out.size() > common::CallJournal::kMaxIdentifier) break;
  }
  return out;
}

}  // namespace trelvo::integration
