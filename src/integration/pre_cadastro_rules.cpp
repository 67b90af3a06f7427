/*
 * Decides the pre-registration intake's questions without touching the database or the JSON. The
 * functions keep no state, and a refusal is returned as a text or an empty optional, which the
 * caller turns into an exception. The flow and e-mail tests ignore ASCII letter case, whereas the
 * "Y" flags are matched exactly.
 */
#include "integration/pre_cadastro_rules.h"

#include "common/text.h"

namespace trelvo::integration {

std::string FormataCEP(std::string_view pCep) {
  std::string digits = common::so_numeros(pCep);
  // Blanks, not zeros: a short code must stay visibly short.
  digits.resize(8, ' ');
  // The length is 8 by now, so both parts exist for any input: "123456789" becomes "12345-678",
  // and "1234" becomes "1234", a blank, the hyphen and three blanks.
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

const char* recusaFluxoAutomatico(const ParametrosVendas& parametros,
                                  const Membro& emailFaturamento) {
  // Tested first, because without a row the flags are 0 and the next check would give its own
  // reason instead.
  if (!parametros.encontrado) {
    return "Informação do código empresa para validação dos parametros do pré-cadastro não foi "
           "encontrado! ";
  }
  // The same text, without and with its closing blank.
  if (parametros.obrigaEmail != 1) {
    return "O e-mail de Faturamento está configurado pra ser obrigatório e não foi encontrado!";
  }
  if (emailAusente(emailFaturamento.texto())) {
    return "O e-mail de Faturamento está configurado pra ser obrigatório e não foi encontrado! ";
  }
  if (parametros.obrigInfAdic != 1) {
    return "Informações Comercial no pré-cadastro está configurado pra ser obrigatório e não foi "
           "encontrado!";
  }
  return nullptr;
}

bool isentoIcms(std::string_view inscricaoEstadual) {
  const std::string upper = common::toUpperAscii(inscricaoEstadual);
  // The search runs inside "ISENTO", so "isento" and "Isen" match but "ISENTO SP" does not. The
  // empty test is needed because an empty text is found in any word.
  return !upper.empty() && std::string_view("ISENTO").find(upper) != std::string_view::npos;
}

int naoContribuinteIcms(std::string_view naoContribuinte, std::string_view inscricaoEstadual) {
  return naoContribuinte == "Y" || isentoIcms(inscricaoEstadual) ? 1 : 0;
}

int simplesNacional(std::string_view optSimpNac) {
  return optSimpNac == "Y" ? 1 : 0;
}

std::string mensagemFalhaPreCadastro(std::string_view motivo) {
  std::string mensagem = "Falha ao inserir o pre-cadastro: ";
  mensagem.append(motivo);
  return mensagem;
}

std::optional<Agente> agenteDoCadastro(std::string_view codigoAgente, std::int64_t agentePadrao) {
  // The request's code is kept as text, so "007" keeps its zeros. With an empty code, a default of
  // 12 gives "12" and a default of 0 gives no agent.
  if (!codigoAgente.empty()) return Agente{std::string(codigoAgente)};
  if (agentePadrao > 0) return Agente{std::to_string(agentePadrao)};
  return std::nullopt;
}

}  // namespace trelvo::integration
