#include "integration/request_members.h"

#include <stdexcept>

#include "common/json_body.h"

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

std::string textoMonetario(std::string_view text) {
  std::string out(text);
  if (const auto dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
  return out;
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
