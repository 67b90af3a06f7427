// Payment status (by link identifier and by order number), capture and
// cancellation, and the processors that write their answers.

#include "common/text.h"
#include "db/query.h"
#include "payment/checkout_frame.h"
#include "payment/checkout_statements.h"

namespace trelvo::payment {

namespace {

// Describes the two payment queries, capture and cancellation as CheckoutFrame callbacks, and
// holds the processors that store their answers. In each frame verifica checks the order row and
// returns the text that identifies the link, order or transaction in the request, and processa
// later receives the answer with the operation's connection. The processors read and map the JSON
// first and run their block last, so a missing object or an unmapped status leaves the database
// untouched. Refusals and malformed answers are thrown, while a status with nothing to record
// simply returns.
constexpr const char* kOrderNumberNaoGerado =
    "Order Number Link não gerado para o pedido, Verifique.";
constexpr const char* kJaCancelada = "A Transação já está cancelado no sistema Cielo, Verifique.";
constexpr const char* kNotaMaiorQueEnviado =
    "O Valor Total da Nota Fiscal é maior que o Valor enviado para Pagamento Cartão de Crédito, "
    "Verifique.";
constexpr const char* kErroCaptura = "Erro ao capturar a transação: ";

// A member of the wrong type is reported like a missing one. The result refers into the given
// object, so the parsed answer must stay alive as long as it is used.
const Json& objectMember(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_object()) {
    throw std::runtime_error("Campo '" + std::string(name) + "' não encontrado no retorno da API.");
  }
  return *it;
}

// An empty array is accepted, so callers must test for it before taking front().
const Json& arrayMember(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_array()) {
    throw std::runtime_error("Campo '" + std::string(name) + "' não encontrado no retorno da API.");
  }
  return *it;
}

// Capture and cancellation: the amount sent must cover the invoice; the
// path asks for the invoiced amount when it is smaller.
std::string transacao(const PedidoRow& pedido, const char* acao) {
  const std::string enviado = pedido.text("VALOR_ENVIADO");
  const std::string nota = pedido.text("VALOR_TOTAL_NOTA");
  // Checked before the path is built, so an invoice above the amount sent ends the operation here.
  if (!valorEnviadoCobreNota(enviado, nota)) throw CheckoutFailure(kNotaMaiorQueEnviado);
  return sufixoTransacao(pedido.text("ORDER_NUMBER_LINK"), enviado, nota, acao);
}

// Both operations carry "U" in the frame itself; letraProcessador is what tells the processor a
// capture ("U") from a cancellation ("D"). checkout and AIdPedido are held by reference, so the
// frame must be run before the calling operation returns.
CheckoutFrame transacaoFrame(TCieloCheckout& checkout, const std::string& AIdPedido,
                             const char* recurso, const char* letraProcessador) {
  CheckoutFrame frame{recurso, "U"};
  frame.processa = [&checkout, &AIdPedido, letraProcessador](
                       const std::string& resposta, const PedidoRow& pedido,
                       db::Connection& connection) {
    // The amount to be recorded comes from the order's invoice total, in cents, not from the
    // gateway's answer.
    checkout.ProcessaRetornoCapturaTransacao(AIdPedido, resposta, letraProcessador,
                                             centavos(pedido.text("VALOR_TOTAL_NOTA")),
                                             connection);
  };
  return frame;
}

}  // namespace

int TCieloCheckout::RetornaStatusCode(const std::string& AStatus) {
  // The payment:: prefix is needed: without it the name would resolve to this member, which would
  // call itself endlessly.
  return payment::RetornaStatusCode(AStatus);
}

std::string TCieloCheckout::getCamposJsonString(const std::string& json,
                                                const std::string& value) {
  return payment::getCamposJsonString(json, value);
}

std::string TCieloCheckout::ConsultarPagamentoIDLink(const std::string& AIdPedido,
                                                     std::string& AJsonRetorno) {
  CheckoutFrame frame{"ConsultarPagamentoIDLink", "G"};
  frame.verifica = [](const PedidoRow& pedido) { return linkPresente(pedido) + "/payments"; };
  // The second value is true when the validity query finds a row for the order.
  frame.vigencia = [&](db::Connection& connection) {
    return std::pair<bool, bool>{true, ValidaDataVigenciaLink(AIdPedido, connection)};
  };
  frame.processa = [&](const std::string& resposta, const PedidoRow&,
                       db::Connection& connection) {
    ProcessaRetornoConultaPagamentoIDLink(AIdPedido, resposta, "G", connection);
  };
  return runCheckoutFrame(*this, AIdPedido, AJsonRetorno, frame);
}

std::string TCieloCheckout::ConsultarPagamentoCheckoutOrderNumber(const std::string& AIdPedido,
                                                                  std::string& AJsonRetorno) {
  CheckoutFrame frame{"ConsultarPagamentoCheckoutOrderNumber", "G"};
  frame.verifica = [](const PedidoRow& pedido) {
    std::string orderNumber = pedido.text("ORDER_NUMBER_LINK");
    // A number made only of blanks counts as not generated.
    if (common::AllTrim(orderNumber).empty()) throw CheckoutFailure(kOrderNumberNaoGerado);
    return orderNumber;
  };
  frame.processa = [&](const std::string& resposta, const PedidoRow&,
                       db::Connection& connection) {
    ProcessaRetornoConsultaPagamentoCheckoutOrderNumber(AIdPedido, resposta, "G", connection);
  };
  return runCheckoutFrame(*this, AIdPedido, AJsonRetorno, frame);
}

std::string TCieloCheckout::CapturarTransacao(const std::string& AIdPedido,
                                              std::string& AJsonRetorno) {
  CheckoutFrame frame = transacaoFrame(*this, AIdPedido, "CapturarTransacao", "U");
  frame.verifica = [](const PedidoRow& pedido) { return transacao(pedido, "capture"); };
  return runCheckoutFrame(*this, AIdPedido, AJsonRetorno, frame);
}

std::string TCieloCheckout::CancelarTransacao(const std::string& AIdPedido,
                                              std::string& AJsonRetorno) {
  CheckoutFrame frame = transacaoFrame(*this, AIdPedido, "CancelarTransacao", "D");
  frame.verifica = [](const PedidoRow& pedido) {
    // Tested before the amounts, so an order already cancelled gets this message even when its
    // invoice exceeds the amount sent. "C" is also what a cancellation or a link deletion writes
    // to this column.
    if (pedido.text("CARTAO_SITUACAO") == "C") throw CheckoutFailure(kJaCancelada);
    return transacao(pedido, "void");
  };
  return runCheckoutFrame(*this, AIdPedido, AJsonRetorno, frame);
}

bool TCieloCheckout::ValidaDataVigenciaLink(const std::string& AIdPedido,
                                            db::Connection& AFDConnection) {
  db::Query query(AFDConnection, kValidaDataVigenciaLink);
  query.bind(kParamPSequencialPedido, numeroPedido(AIdPedido));
  query.open();
  // Only the presence of a row matters; its columns are not read.
  return !query.isEmpty();
}

void TCieloCheckout::ProcessaRetornoConultaPagamentoIDLink(const std::string& AIdPedido,
                                                           const std::string& AJsonRetorno,
                                                           const std::string&,
                                                           db::Connection& AFDConnection) {
  const DateTime registro = agora();
  const Json answer = parseCheckoutAnswer(AJsonRetorno);
  const Json& orders = arrayMember(answer, "orders");
  // No orders means no payment to record yet, which is not an error. Otherwise only the first
  // order is used.
  if (orders.empty()) return;
  const Json& order = orders.front();
  const std::string orderNumber = memberText(order, "orderNumber");
  const Json& payment = objectMember(order, "payment");
  const DateTime evento = iso8601ToUtc(memberText(payment, "createdDate"));
  const std::string statusName = memberText(payment, "status");
  const std::string price = memberText(payment, "price");
  // The status name becomes a number, and the number an optional set of letters; a status without
  // one ends the processor before anything is written.
  const auto situacao = situacaoPagamentoIDLink(RetornaStatusCode(statusName));
  if (!situacao) return;
  // The try covers the block and the conversion of its parameters, not the parsing above, so an
  // answer without a payment object does not mark the connection as broken.
  try {
    executeBlock(AFDConnection, kBlocoPagamentoIDLink,
                 {{"ORDER_NUMBER_LINK", orderNumber},
                  {"SITUACAO", std::string(situacao->situacao)},
                  {"CARTAO_SITUACAO", std::string(situacao->cartaoSituacao)},
                  {"DATA_ALTERACAO", agora()},
                  {kParamSequencialPedido, AIdPedido},
                  {"OPERACAO", std::string(situacao->operacao)},
                  {"DATA", registro},
                  {"DATA_EVENTO", evento},
                  {"VIGENCIA_AUTORIZACAO", addHours(registro, kHorasVigencia)},
                  {"VALOR", valorDeCentavos(price)},
                  {"STATUS", std::int64_t{RetornaStatusCode(statusName)}},
                  {"URL_LINK", db::Value{}}});
  } catch (...) {
    // The block switched the session to replication mode and did not get
    // to switch it off: that session must not serve anyone else.
    AFDConnection.markBroken();
    // Passed on so that the operation still fails with the original error.
    throw;
  }
}

void TCieloCheckout::ProcessaRetornoConsultaPagamentoCheckoutOrderNumber(
    const std::string& AIdPedido, const std::string& AJsonRetorno, const std::string&,
    db::Connection& AFDConnection) {
  const DateTime registro = agora();
  const Json answer = parseCheckoutAnswer(AJsonRetorno);
  const Json& items = arrayMember(objectMember(answer, "cart"), "items");
  std::string price;
  // The amount is the first item's unitPrice. An item without that member gives "0", while an
  // empty cart leaves the text empty.
  if (!items.empty()) {
    const Json& first = items.front();
    price = first.is_object() && first.contains("unitPrice") ? memberText(first, "unitPrice")
                                                             : std::string("0");
  }
  const Json& payment = objectMember(answer, "payment");
  const DateTime evento = iso8601ToUtc(memberText(payment, "createdDate"));
  // The validity counts from the end of the payment, whereas the query by link identifier counts
  // it from the moment of registration.
  const DateTime vigencia =
      addHours(iso8601ToUtc(memberText(payment, "finishedDate")), kHorasVigencia);
  const std::string statusName = memberText(payment, "status");
  // authorizationCode and brand are optional: when absent they are stored as empty text instead of
  // failing the query.
  const std::string codigo =
      payment.contains("authorizationCode") ? memberText(payment, "authorizationCode") : "";
  const std::string bandeira = payment.contains("brand") ? memberText(payment, "brand") : "";
  const int status = RetornaStatusCode(statusName);
  const auto situacao = situacaoPagamentoOrderNumber(status);
  if (!situacao) return;
  executeBlock(AFDConnection, kBlocoPagamentoOrderNumber,
               {{"CARTAO_SITUACAO", std::string(situacao->cartaoSituacao)},
                {kParamSequencialPedido, AIdPedido},
                {"OPERACAO", std::string(situacao->operacao)},
                {"DATA", registro},
                {"DATA_EVENTO", evento},
                {"VIGENCIA_AUTORIZACAO", vigencia},
                {"VALOR", valorDeCentavos(price)},
                {"STATUS", std::int64_t{status}},
                {"BANDEIRA", bandeira},
                {"CODIGO_AUTORIZACAO", codigo}});
}

void TCieloCheckout::ProcessaRetornoCapturaTransacao(const std::string& AIdPedido,
                                                     const std::string& AJsonRetorno,
                                                     const std::string& AOperacao,
                                                     std::int64_t AValorNota,
                                                     db::Connection& AFDConnection) {
  const DateTime registro = agora();
  const Json answer = parseCheckoutAnswer(AJsonRetorno);
  // The status arrives here as a number, not as a name, so RetornaStatusCode is not involved.
  const int status = common::RegionalSettings{}.toInt(memberText(answer, "status"));
  // Anything that does not start with "U", an empty text included, is handled as a cancellation.
  const bool captura = !AOperacao.empty() && AOperacao[0] == 'U';
  if (captura) {
    // Only a capture can be refused by its status. This comes before the range test, so a refusal
    // is reported whatever its number.
    const std::string motivo = motivoRecusaCaptura(status);
    if (!motivo.empty()) throw CheckoutFailure(kErroCaptura + motivo);
  }
  // Statuses 1 to 8 are recorded; 0 or 9, for example, returns without writing and without an
  // error.
  if (status < 1 || status > 8) return;
  // A capture writes CARTAO_SITUACAO "A" with OPERACAO "V", a cancellation "C" for both.
  // AValorNota is in cents, so 12345 is stored as 123.45. The event date equals the registration
  // date, as no date is read from the answer.
  executeBlock(AFDConnection, kBlocoCapturaTransacao,
               {{"CARTAO_SITUACAO", std::string(captura ? "A" : "C")},
                {kParamSequencialPedido, AIdPedido},
                {"OPERACAO", std::string(captura ? "V" : "C")},
                {"DATA", registro},
                {"DATA_EVENTO", registro},
                {"VALOR", static_cast<double>(AValorNota) / 100.0},
                {"STATUS", std::int64_t{status}}});
}

}  // namespace trelvo::payment
