#pragma once
// The pure decisions of the pre-registration intake: the postal-code format, the flow, the
// exemption rule and the agent rule. Each is a plain function, tested by tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trelvo::integration {

// Digits only, cut or blank-padded to 8, then NNNNN-NNN.
std::string FormataCEP(std::string_view pCep);

enum class Fluxo { None, Manual, Automatico };
// "MANUAL" / "AUTOMATICO" in any ASCII letter case; anything else is neither.
Fluxo fluxoOf(std::string_view fluxoCadastro);
const char* fluxoText(Fluxo fluxo);  // "MANUAL", "AUTOMATICO", "" for None

// An e-mail value that stands for no address: empty, or null in any case.
bool emailAusente(std::string_view email);

// The state registration marks an exempt customer when its upper-cased text
// is not empty and is a part of the word "ISENTO".
bool isentoIcms(std::string_view inscricaoEstadual);

// "nao_contribuinte_icms": 1 when "nao_contribuinte" is exactly "Y" or the
// registration is exempt.
int naoContribuinteIcms(std::string_view naoContribuinte, std::string_view inscricaoEstadual);

// The agent of the row: the request's code when given, else the default
// when above 0; nullopt means the request is refused.
struct Agente {
  std::string codigo;  // the request's text, or the default's digits
};
std::optional<Agente> agenteDoCadastro(std::string_view codigoAgente, std::int64_t agentePadrao);

}  // namespace trelvo::integration
