// The connector's pure rules: operation letters, the error object, the
// expired-payment object and the request header object.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "common/clock.h"
#include "common/regional.h"
#include "payment/dravona_checkout_conn.h"

namespace trelvo::payment {

namespace {

// An empty text gives '\0', which matches no case label, so it takes the default branch of the
// switches below: PATCH in RetornaMetodo, "update" in RetornaOperacao. Calling front() on an empty
// string would be undefined.
char firstLetter(const std::string& text) {
  return text.empty() ? '\0' : text.front();
}

// Local clock written as ISO 8601 with milliseconds and "Z", as the
// gateway's own answers look (the local time is not converted to UTC).
std::string agoraIso() {
  const common::DateTime t = common::toLocal(common::clock().now());
  // A four-digit year gives 24 characters, as in "2024-03-05T14:07:09.045Z", so the buffer has
  // room for them and the terminator.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.millisecond);
  return buffer;
}

}  // namespace

// The match is case-sensitive and looks at the first character alone: "Insert" gives POST, but
// "insert" gives PATCH. RequestJson uses it twice, for the method it sends and for the one it
// logs.
TMetodo RetornaMetodo(const std::string& AOperacao) {
  switch (firstLetter(AOperacao)) {
    case 'I':
      return TMetodo::POST;
    case 'U':
      return TMetodo::PUT;
    case 'G':
      return TMetodo::GET;
    case 'D':
      return TMetodo::DELETE;
    default:
      return TMetodo::PATCH;
  }
}

// PATCH leaves the switch and shares the final return, so a value is returned on every path
// without a default label.
const char* metodoHttp(TMetodo metodo) {
  switch (metodo) {
    case TMetodo::POST:
      return "POST";
    case TMetodo::PUT:
      return "PUT";
    case TMetodo::GET:
      return "GET";
    case TMetodo::DELETE:
      return "DELETE";
    case TMetodo::PATCH:
      break;
  }
  return "PATCH";
}

// The word is stored in the log row's identificador column, so changing one makes new rows differ
// from those already written.
const char* palavraLog(TMetodo metodo) {
  switch (metodo) {
    case TMetodo::POST:
      return "INCLUSÃO";
    case TMetodo::PUT:
      return "ALTERAÇÃO";
    case TMetodo::GET:
      return "CONSULTA";
    case TMetodo::DELETE:
      return "EXCLUSÃO";
    case TMetodo::PATCH:
      break;
  }
  return "PATCH";
}

// The ranges leave gaps that fall through to the last return: 404 is a client case and 503 a
// server case, while 429, 0 or 600 end as "ERRO DESCONHECIDO". The third value is 0 for 2xx alone
// and goes into resolve_integracao.
SituacaoIntegracao situacaoPorStatus(int statusCode) {
  if (statusCode >= 200 && statusCode <= 299) {
    return {"Integração Concluida", "Integração OK", 0};
  }
  if (statusCode >= 300 && statusCode <= 414) {
    return {"Integração Pendente (Cliente)", "Integração com pendências", 1};
  }
  if (statusCode >= 500 && statusCode <= 511) {
    return {"Integração Pendente (Servidor)", "Integração com pendências", 1};
  }
  if (statusCode == 10061) {
    return {"Conexão Recusada (Servidor não está online)", "Não Houve Integração", 1};
  }
  return {"ERRO DESCONHECIDO", "Integração com pendências", 1};
}

std::string ConverterMensagemParaJSON(const std::string& AMensagem) {
  nlohmann::ordered_json erro;
  erro["errorCode"] = "404";
  erro["status"] = "Erro";
  erro["message"] = AMensagem;
  // The replace handler turns invalid UTF-8 into a substitute character instead of throwing.
  // RequestJson calls this inside its catch blocks, where another exception would be hard to
  // contain.
  return erro.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string GeraJsonExpirado(const std::string& AIdLink) {
  // The clock is read once so that the three createdDate values are identical.
  const std::string agora = agoraIso();
  // Built from the inside out, because each object is moved into its parent; the "$id" values
  // therefore appear here as 3, 2, 1 but read 1, 2, 3 in the output.
  nlohmann::ordered_json payment;
  payment["$id"] = "3";
  payment["price"] = "0";
  payment["numberOfPayments"] = "1";
  payment["createdDate"] = agora;
  payment["status"] = "EXPIRED";
  nlohmann::ordered_json order;
  order["$id"] = "2";
  order["orderNumber"] = "";
  order["createdDate"] = agora;
  order["payment"] = std::move(payment);
  nlohmann::ordered_json expirado;
  expirado["$id"] = "1";
  expirado["productId"] = AIdLink;
  expirado["createdDate"] = agora;
  expirado["orders"] = nlohmann::ordered_json::array({std::move(order)});
  return expirado.dump();
}

// Covers fewer letters than RetornaMetodo: "G" has no word of its own and gives "update".
std::string TDravonaCheckoutConn::RetornaOperacao(const std::string& AOperacao) {
  switch (firstLetter(AOperacao)) {
    case 'D':
      return "delete";
    case 'I':
      return "insert";
    default:
      return "update";
  }
}

nlohmann::ordered_json TDravonaCheckoutConn::RetornaHeadJson(const std::string& ADocumento,
                                                             const std::string& AOperacao,
                                                             const std::string& Aid_integracao) {
  nlohmann::ordered_json head;
  head["documento"] = ADocumento;
  head["operacao"] = AOperacao;
  // The key's text as a JSON number; a text that is no number would make
  // the document invalid, so it is refused.
  nlohmann::ordered_json numero = nlohmann::ordered_json::parse(Aid_integracao, nullptr, false);
  // With exceptions turned off, parse returns a discarded value for malformed or empty text, and
  // that fails is_number(), as does valid JSON of another type such as true. So "123" is stored as
  // 123, while "abc" and "007" throw, since JSON allows no leading zeros.
  if (!numero.is_number()) {
    throw std::invalid_argument("'" + Aid_integracao + "' is not a valid integer value");
  }
  head["id_integracao"] = std::move(numero);
  return head;
}

}  // namespace trelvo::payment
