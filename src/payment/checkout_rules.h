#pragma once
// The checkout client's pure rules: status names to numbers, the search of
// a JSON text for a member, the link request body, the situations each
// payment status writes, the capture and cancellation paths and the amount
// and date conversions of the answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/regional.h"

namespace trelvo::payment {

using common::DateTime;
using common::Json;

// Longest link description the service accepts, in characters.
inline constexpr std::size_t kMaxDescricaoLink = 512;
// Validity given to a link or payment when the answer names none.
inline constexpr int kHorasVigencia = 360;

// Payment status number of a status name (0 for a name not in the table).
// Only the letters a to z are upper-cased before comparing.
int RetornaStatusCode(std::string_view name);

// The text of the first member (depth first; of an array only its first
// element, which must be an object) whose trimmed name equals `value`
// ignoring letter case; empty when none is found or anything fails.
std::string getCamposJsonString(std::string_view json, std::string_view value);

// The columns of the order query that the link body uses.
struct LinkOrderData {
  std::string numeroPedido;
  std::string descricaoProdutos;        // long form: quantities and values
  std::string descricaoSomenteProduto;  // short form: product names only
  std::string valorTotal;               // cents
  std::string peso;                     // thousandths
};

enum class LinkBodyForm { Creation, Update };

// The description the body carries: the short form only for a creation
// asked by the order intake, cut to kMaxDescricaoLink characters.
std::string linkDescription(const LinkOrderData& order, LinkBodyForm form,
                            std::string_view identificador);
Json linkBody(const LinkOrderData& order, LinkBodyForm form, std::string_view identificador);

// `text` cut to at most `count` UTF-8 characters.
std::string cutToCharacters(std::string_view text, std::size_t count);

// What a payment status writes. situacao is null where the order's
// situation is not written.
struct PaymentSituation {
  const char* situacao;
  const char* cartaoSituacao;
  const char* operacao;
};
// Query by link identifier: statuses 2, 3, 4, 5, 7, 8.
std::optional<PaymentSituation> situacaoPagamentoIDLink(int status);
// Query by order number: the same statuses, without the order's situation.
std::optional<PaymentSituation> situacaoPagamentoOrderNumber(int status);

// Why a capture answer with this status is refused; empty when it passes.
std::string motivoRecusaCaptura(int status);

// Amounts of the order query, digit strings in cents, compared as numbers.
std::int64_t centavos(std::string_view digits);
// True when the amount sent for payment covers the invoiced amount.
bool valorEnviadoCobreNota(std::string_view valorEnviado, std::string_view valorTotalNota);
// "ORDER/capture" for the whole amount, else "ORDER/capture?amount=NOTA";
// `acao` is "capture" or "void".
std::string sufixoTransacao(std::string_view orderNumberLink, std::string_view valorEnviado,
                            std::string_view valorTotalNota, std::string_view acao);

// An amount text of an answer (cents, an integer) in currency units.
// Throws common::ConversionError for a text that is not an integer.
double valorDeCentavos(std::string_view text);

// An ISO 8601 date-time as UTC: an offset or "Z" is applied; a text
// without a zone is local time. Throws std::runtime_error when invalid.
DateTime iso8601ToUtc(std::string_view text);
// Calendar arithmetic on the fields (no time zone involved).
DateTime addHours(const DateTime& d, int hours);
// The process clock as local time.
DateTime agora();

// The text of a member of an answer object: a string's content, a number's
// literal. Throws std::runtime_error naming the member when it is absent.
std::string memberText(const Json& object, std::string_view name);

}  // namespace trelvo::payment
