/*
 * Runs a checkout operation as a fixed sequence around the hooks of a CheckoutFrame: the order is
 * read and checked first, then the resource, the validity flags and the token, then the request is
 * made and its answer processed. An exception derived from std::exception in a step becomes the
 * result text, while the outcome kept in the checkout object records what kind of failure it was.
 * An outcome set by a deeper step wins over the classification made here.
 */
#include "payment/checkout_frame.h"

#include "common/json_body.h"
#include "common/text.h"
#include "db/query.h"
#include "payment/checkout_statements.h"

namespace trelvo::payment {

namespace {

constexpr const char* kPedidoNaoEncontrado = "Pedido não foi encontrado, Verifique.";
constexpr const char* kEspecieNaoConfigurada =
    "Espécie de Cobrança não configurada para Checkout Cielo, Verifique.";
constexpr const char* kLinkNaoLocalizado = "ID Link Checkout Cielo não localizado, Verifique.";

constexpr const char* kRetornoVazio = "Retorno da API vazio. Por favor verifique.";

std::string messageOf(const std::exception& e) {
  return e.what();
}

// The order, its charge kind and the operation's own checks.
std::string readOrder(db::Query& pedido, const std::string& AIdPedido, const CheckoutFrame& frame) {
  // A text that is not a number binds 0 instead of failing, so it is refused as a missing order
  // unless the query finds a row for 0.
  pedido.bind(kParamSequencialPedido, numeroPedido(AIdPedido));
  pedido.open();
  if (pedido.isEmpty()) throw CheckoutFailure(kPedidoNaoEncontrado);
  const PedidoRow row(pedido);
  if (row.text("TIPO_INTEGRACAO_API") != "1") throw CheckoutFailure(kEspecieNaoConfigurada);
  return frame.verifica ? frame.verifica(row) : std::string();
}

// The kind of a failure that escaped a step, unless a deeper step (the
// token renewal) already said what it was.
void classify(CheckoutOutcome& outcome, const std::exception& e) {
  if (!outcome.ok()) return;
  if (dynamic_cast<const CheckoutFailure*>(&e)) {
    outcome.kind = OutcomeKind::Refusal;
  } else if (dynamic_cast<const db::DbError*>(&e)) {
    outcome.kind = OutcomeKind::Erp;
  } else {
    // Everything else lands here, such as the plain runtime_error that parseCheckoutAnswer throws
    // for an answer that is not a JSON object.
    outcome.kind = OutcomeKind::Answer;
  }
}

// What the connector's call got, when its result was a failure.
void classifyCall(CheckoutOutcome& outcome, const CallOutcome& call) {
  // A request that left counts as the gateway's even if no answer came back; failure and status
  // are copied because CheckoutOutcome::transient() decides on them.
  if (call.sent) {
    outcome.kind = OutcomeKind::Gateway;
    outcome.failure = call.failure;
    outcome.httpStatus = call.status;
    outcome.body = call.body;
  } else {
    outcome.kind = call.erpFailed ? OutcomeKind::Erp : OutcomeKind::Refusal;
  }
}

// The logged call when the operation's resource exists.
std::string call(TCieloCheckout& checkout, TDravonaCheckoutConn& connector, const PedidoRow& pedido,
                 const std::string& AIdPedido, const std::string& suffix, std::string& AJsonRetorno,
                 const CheckoutFrame& frame) {
  try {
    const std::string api = pedido.text("ID_INTEGRACAO_API");
    // A resource that is not enabled ends as "OK" with no token check and no request. AJsonRetorno
    // is left as it was, and runCheckoutFrame still hands it to processa.
    if (!connector.RecursoHabilitado(api, frame.recurso)) return "OK";
    if (frame.habilitado) frame.habilitado();
    db::Connection& connection = connector.FDConnection();
    const auto [verifica, vigente] =
        frame.vigencia ? frame.vigencia(connection) : std::pair<bool, bool>{false, true};
    checkout.Autenticacao(AIdPedido, api, connection);
    const std::string servico = connector.RetornaNomeServico(api, frame.recurso);
    const Json body = frame.corpo ? frame.corpo(pedido) : Json::object();
    int status = 0;
    std::string result = connector.RequestJson(api, frame.letra, servico, frame.recurso, AIdPedido,
                                               body, suffix, status, AJsonRetorno, frame.letra,
                                               TAutenticacao::OAUTH2, verifica, vigente);
    if (result != "OK") classifyCall(checkout.outcome(), connector.lastCall());
    return result;
  } catch (const std::exception& e) {
    // Autenticacao may already have recorded a kind before throwing; classify leaves that one in
    // place.
    classify(checkout.outcome(), e);
    return messageOf(e);
  }
}

}  // namespace

std::string PedidoRow::text(const char* column) const {
  return dataset.fieldByName(column).asText();
}

std::string linkPresente(const PedidoRow& pedido) {
  std::string link = pedido.text("ID_LINK");
  // Trimming serves only this test; the link is returned with any surrounding blanks it has.
  if (common::AllTrim(link).empty()) throw CheckoutFailure(kLinkNaoLocalizado);
  return link;
}

std::int64_t numeroPedido(const std::string& AIdPedido) {
  try {
    return common::RegionalSettings{}.toInt64(AIdPedido);
  } catch (const std::exception&) {
    return 0;
  }
}

Json parseCheckoutAnswer(const std::string& answer) {
  // The exception type matters: CheckoutFailure is classified as Refusal, the runtime_error below
  // as Answer. Neither kind is transient.
  if (answer.empty()) throw CheckoutFailure(kRetornoVazio);
  Json parsed;
  if (!common::parseJsonKeepingLiterals(answer, parsed) || !parsed.is_object()) {
    throw std::runtime_error("Retorno da API não é um objeto JSON.");
  }
  return parsed;
}

common::LogSink& checkoutLog(const TCieloCheckout& checkout) {
  return checkout.options().log ? *checkout.options().log : common::logSink();
}

std::string runCheckoutFrame(TCieloCheckout& checkout, const std::string& AIdPedido,
                             std::string& AJsonRetorno, const CheckoutFrame& frame) {
  // The query goes before the connector that holds its connection.
  checkout.outcome() = {};
  TDravonaCheckoutConn connector(checkout.connectorOptions());
  std::string result;
  try {
    if (frame.antes) frame.antes(connector);
    db::Query pedido(connector.FDConnection(), kTPedido);
    const std::string suffix = readOrder(pedido, AIdPedido, frame);
    // PedidoRow only refers to the dataset, so pedido must outlive row, through to the end of
    // processa.
    const PedidoRow row(pedido);
    result = call(checkout, connector, row, AIdPedido, suffix, AJsonRetorno, frame);
    if (result == "OK" && frame.processa) {
      try {
        // By now the call has succeeded, so a failure here changes the result but undoes nothing
        // at the gateway. AJsonRetorno still carries the answer to the caller.
        frame.processa(AJsonRetorno, row, connector.FDConnection());
      } catch (const std::exception& e) {
        classify(checkout.outcome(), e);
        result = messageOf(e);
      }
    }
  } catch (const std::exception& e) {
    classify(checkout.outcome(), e);
    result = messageOf(e);
  }
  // Keeps the two reports consistent: a failure text must not leave with an outcome whose ok() is
  // true.
  if (result != "OK" && checkout.outcome().ok()) checkout.outcome().kind = OutcomeKind::Refusal;
  return result;
}

}  // namespace trelvo::payment
