/*
 * Turns raw request values into the texts, flags and codes that a pre-registration row stores,
 * without touching the database. Values go through valueText first, so the later rules compare
 * plain text, and a JSON null reaches them as "null". Two functions reach beyond their result:
 * memberValue throws on a missing key, and countOutcome adds to the process-wide metrics.
 */
#include "integration/pre_cadastro_rules.h"

#include <stdexcept>

#include "common/metrics.h"
#include "common/text.h"
#include "rest/json_body.h"

namespace trelvo::integration {

std::string valueText(const rest::Json& value) {
  if (value.is_object() || value.is_array()) return {};
  return rest::jsonText(value);
}

const rest::Json& memberValue(const rest::Json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  // Absence alone is refused; a member present with null is returned as it is. The reference
  // points into `object`, which must outlive it.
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
  // A numeric status counts as "none", because get<std::string>() would throw on it.
  const bool known = status != result.end() && status->is_string();
  common::metrics()
      .counter(family, help,
               common::metricLabel("status", known ? status->get<std::string>() : "none"))
      .add();
}

std::string FormataCEP(std::string_view pCep) {
  // "01310-100" becomes "01310100" and then "01310-100" again; "0131" is padded with four blanks
  // and gives "0131 -   ".
  std::string digits = common::so_numeros(pCep);
  // Blanks, not zeros: a short code must stay visibly short.
  digits.resize(8, ' ');
  return digits.substr(0, 5) + "-" + digits.substr(5, 3);
}

Fluxo fluxoOf(std::string_view fluxoCadastro) {
  const std::string upper = common::toUpperAscii(fluxoCadastro);
  if (upper == "MANUAL") return Fluxo::Manual;
  if (upper == "AUTOMATICO") return Fluxo::Automatico;
  return Fluxo::None;
}

const char* fluxoText(Fluxo fluxo) {
  switch (fluxo) {
    case Fluxo::Manual:
      return "MANUAL";
    case Fluxo::Automatico:
      return "AUTOMATICO";
    case Fluxo::None:
      break;
  }
  return "";
}

bool emailAusente(std::string_view email) {
  return email.empty() || common::toUpperAscii(email) == "NULL";
}

bool isentoIcms(std::string_view inscricaoEstadual) {
  const std::string upper = common::toUpperAscii(inscricaoEstadual);
  // The search runs inside "ISENTO", so "isen" matches, while "ISENTO SP" or a number does not.
  return !upper.empty() && std::string_view("ISENTO").find(upper) != std::string_view::npos;
}

int naoContribuinteIcms(std::string_view naoContribuinte, std::string_view inscricaoEstadual) {
  return naoContribuinte == "Y" || isentoIcms(inscricaoEstadual) ? 1 : 0;
}

std::optional<Agente> agenteDoCadastro(std::string_view codigoAgente, std::int64_t agentePadrao) {
  if (!codigoAgente.empty()) return Agente{std::string(codigoAgente)};
  // A default of 0 or below means that none is configured.
  if (agentePadrao > 0) return Agente{std::to_string(agentePadrao)};
  return std::nullopt;
}

std::string textoMonetario(std::string_view text) {
  std::string out(text);
  if (const auto dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
  return out;
}

}  // namespace trelvo::integration
