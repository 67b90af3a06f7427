#pragma once
// The pure decisions of the pre-registration intake: the postal-code format, the flow, the
// automatic flow's checks, the exemption rule, the tax regime flag and the agent rule. Each is
// a plain function over values, tested by tables.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "integration/request_members.h"

namespace trelvo::integration {

// Digits only, cut or blank-padded to 8, then NNNNN-NNN.
std::string FormataCEP(std::string_view pCep);

enum class Fluxo { None, Manual, Automatico };
// "MANUAL" / "AUTOMATICO" in any ASCII letter case; anything else is neither.
Fluxo fluxoOf(std::string_view fluxoCadastro);
const char* fluxoText(Fluxo fluxo);  // "MANUAL", "AUTOMATICO", "" for None

// An e-mail value that stands for no address: empty, or null in any case.
bool emailAusente(std::string_view email);

// The commercial defaults an automatic pre-registration takes, by column.
inline constexpr std::array<const char*, 10> kPadroesComerciais = {
    "SEQUENCIAL_TIPO_CLIENTE", "ID_CLIENTE_TAMANHO",      "ID_TIPO_ATENDIMENTO",
    "ID_CLIENTE_METRAGEM",     "ID_CLIENTE_FUNCIONARIOS", "BANDEJADO",
    "ID_PUBLICO_VENDAS",       "ID_CANAL_VENDAS",         "ID_CLIENTE_NIVEIS",
    "SEQUENCIAL_REGIAO_VENDA"};

// The sales parameters record of the integration's company, as read for
// the client being processed; all 0 when the company has no row.
struct ParametrosVendas {
  bool encontrado = false;
  std::int64_t obrigaEmail = 0;
  std::int64_t obrigInfAdic = 0;
  std::int64_t agentePadrao = 0;
  std::array<std::int64_t, kPadroesComerciais.size()> padroes{};
};

// Why an automatic pre-registration is refused, nullptr when it is not: the
// company needs a parameters row whose two flags are both 1, and a billing
// e-mail (read only once the flags allow it, so a missing key fails there).
const char* recusaFluxoAutomatico(const ParametrosVendas& parametros,
                                  const Membro& emailFaturamento);

// The state registration marks an exempt customer when its upper-cased text
// is not empty and is a part of the word "ISENTO".
bool isentoIcms(std::string_view inscricaoEstadual);

// "nao_contribuinte_icms": 1 when "nao_contribuinte" is exactly "Y" or the
// registration is exempt.
int naoContribuinteIcms(std::string_view naoContribuinte, std::string_view inscricaoEstadual);

// "simples_nacional": 1 when "opt_simp_nac" is exactly "Y".
int simplesNacional(std::string_view optSimpNac);

// The reason of a failed pre-registration as the answer gives it.
std::string mensagemFalhaPreCadastro(std::string_view motivo);

// The agent of the row: the request's code when given, else the default
// when above 0; nullopt means the request is refused.
struct Agente {
  std::string codigo;  // the request's text, or the default's digits
};
std::optional<Agente> agenteDoCadastro(std::string_view codigoAgente, std::int64_t agentePadrao);

}  // namespace trelvo::integration
