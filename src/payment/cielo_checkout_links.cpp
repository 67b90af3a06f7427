// Payment links: creation, update, query and deletion, and the processor
// that writes a link answer onto the order and its card history.

#include "common/json_body.h"
#include "db/query.h"
#include "payment/checkout_frame.h"
#include "payment/checkout_statements.h"

namespace trelvo::payment {

namespace {

// Runs the four payment-link operations by filling a CheckoutFrame with a resource name, an
// operation letter and callbacks, then returning what runCheckoutFrame returns. The processa
// callback hands the answer to ProcessaRetornoLinkPagamentoCielo, which derives the column values
// and runs one of two blocks on the connection it is given. The letter passed along decides
// whether that processor treats the answer as a deletion. Creation also updates the order's
// surcharge through its antes callback.
LinkOrderData linkOrder(const PedidoRow& pedido) {
  return LinkOrderData{pedido.text("NUMERO_PEDIDO"), pedido.text("DESCRICAO_PRODUTOS"),
                       pedido.text("DESCRICAO_SOMENTE_PRODUTO"), pedido.text("VALOR_TOTAL"),
                       pedido.text("PESO")};
}

// Update, query and deletion: an existing link, and its answer processed
// under the operation's letter.
CheckoutFrame linkFrame(TCieloCheckout& checkout, const std::string& AIdPedido, const char* recurso,
                        const char* letra) {
  CheckoutFrame frame(recurso, letra);
  frame.verifica = [](const PedidoRow& pedido) { return linkPresente(pedido); };
  // The closure keeps a reference to the caller's AIdPedido and the bare pointer letra, so the
  // returned frame must not outlive the operation that asked for it, and letra must be a string
  // literal.
  frame.processa = [&checkout, &AIdPedido, letra](const std::string& resposta, const PedidoRow&,
                                                  db::Connection& connection) {
    checkout.ProcessaRetornoLinkPagamentoCielo(AIdPedido, resposta, letra, connection);
  };
  return frame;
}

}  // namespace

std::string TCieloCheckout::CriarLinkPagamento(const std::string& AIdPedido,
                                               std::string& AJsonRetorno) {
  common::LogSink& log = checkoutLog(*this);
  // Read once: the identifier names this operation's caller.
  const std::string identificador = vIdentificador;
  // Built directly rather than through linkFrame, whose verifica demands a link that a new order
  // does not have yet. The callbacks below refer to this method's locals, so the frame must be
  // used up before it returns.
  CheckoutFrame frame("CriarLinkPagamento", "I");
  frame.antes = [&](TDravonaCheckoutConn& connector) {
    log.Monitoragem("Cielo Cria Link Pagamento");
    // Committed before the order query reads the amount it changes.
    AtualizaPercAcrescPreAutorizacao(AIdPedido, connector.FDConnection());
  };
  frame.habilitado = [&] { log.Monitoragem("Cielo Recurso Habilitado"); };
  frame.corpo = [&](const PedidoRow& pedido) {
    const LinkOrderData order = linkOrder(pedido);
    Json body = linkBody(order, LinkBodyForm::Creation, identificador);
    log.Monitoragem("Cielo field Description" + order.descricaoProdutos);
    return body;
  };
  frame.processa = [&](const std::string& resposta, const PedidoRow&, db::Connection& connection) {
    ProcessaRetornoLinkPagamentoCielo(AIdPedido, resposta, "I", connection);
  };
  return runCheckoutFrame(*this, AIdPedido, AJsonRetorno, frame);
}

std::string TCieloCheckout::AtualizarLinkPagamento(const std::string& AIdPedido,
                                                   std::string& AJsonRetorno) {
  CheckoutFrame frame = linkFrame(*this, AIdPedido, "AtualizarLinkPagamento", "U");
  // Here vIdentificador is read when the callback runs, not copied beforehand as in creation, so
  // it must stay unchanged during the operation.
  frame.corpo = [this](const PedidoRow& pedido) {
    return linkBody(linkOrder(pedido), LinkBodyForm::Update, vIdentificador);
  };
  return runCheckoutFrame(*this, AIdPedido, AJsonRetorno, frame);
}

std::string TCieloCheckout::ConsultarLinkPagamento(const std::string& AIdPedido,
                                                   std::string& AJsonRetorno) {
  // corpo stays unset, as a query has no link body to build; the answer is still written back to
  // the order.
  CheckoutFrame frame = linkFrame(*this, AIdPedido, "ConsultarLinkPagamento", "G");
  return runCheckoutFrame(*this, AIdPedido, AJsonRetorno, frame);
}

std::string TCieloCheckout::ExcluirLinkPagamento(const std::string& AIdPedido,
                                                 std::string& AJsonRetorno) {
  CheckoutFrame frame = linkFrame(*this, AIdPedido, "ExcluirLinkPagamento", "D");
  return runCheckoutFrame(*this, AIdPedido, AJsonRetorno, frame);
}

void TCieloCheckout::AtualizaPercAcrescPreAutorizacao(const std::string& AIdPedido,
                                                      db::Connection& AFDConnection) {
  // Empty text or exactly "0" means there is no order, so the block is not run and numeroPedido
  // never sees such a value.
  if (AIdPedido.empty() || AIdPedido == "0") return;
  executeBlock(AFDConnection, kAtualizaPercPreAutorizacao,
               {{kParamPSequencialPedido, numeroPedido(AIdPedido)}});
}

// Derives every value before executeBlock, so an exception while reading the answer reaches the
// caller before this method has written anything.
void TCieloCheckout::ProcessaRetornoLinkPagamentoCielo(const std::string& AIdPedido,
                                                       const std::string& AJsonRetorno,
                                                       const std::string& AOperacao,
                                                       db::Connection& AFDConnection) {
  common::LogSink& log = checkoutLog(*this);
  log.Monitoragem("Cielo Processa Retorno");
  // One reading of the clock serves DATA, DATA_EVENTO and the default validity, so the three agree
  // within a history row.
  const DateTime agoraRegistro = agora();
  // Only the first letter counts: "D" is a deletion, while "I", "U", "G" and an empty text take
  // the other path.
  const bool exclusao = !AOperacao.empty() && AOperacao[0] == 'D';
  // For a deletion these four keep their default value, because its answer is not parsed and may
  // be anything, even empty.
  db::Value idLink, urlLink, vigencia, valor;
  if (!exclusao) {
    const Json answer = parseCheckoutAnswer(AJsonRetorno);
    const std::string id = memberText(answer, "id");
    log.Monitoragem("idLink: " + id);
    const std::string url = memberText(answer, "shortUrl");
    log.Monitoragem("urlPagamento: " + url);
    const std::string price = memberText(answer, "price");
    const auto expiration = answer.find("expirationDate");
    // A null expiration counts as none given.
    vigencia = expiration != answer.end() && !expiration->is_null()
                   ? iso8601ToUtc(common::jsonText(*expiration))
                   : addHours(agoraRegistro, kHorasVigencia);
    valor = valorDeCentavos(price);
    idLink = id;
    urlLink = url;
  }
  // Both blocks receive the same parameter names; only the values differ. "D" gives
  // CARTAO_SITUACAO "C", OPERACAO "C" and STATUS 5. "I", "U" and "G" all give SITUACAO "E",
  // CARTAO_SITUACAO "P", OPERACAO "A" and STATUS 1, so the history does not tell creation, update
  // and query apart.
  executeBlock(AFDConnection, exclusao ? kBlocoRetornoLinkExclusao : kBlocoRetornoLink,
               {{"ID_LINK", idLink},
                {"URL_LINK", urlLink},
                {"SITUACAO", exclusao ? db::Value{} : db::Value{std::string("E")}},
                {"CARTAO_SITUACAO", std::string(exclusao ? "C" : "P")},
                {kParamSequencialPedido, AIdPedido},
                {"OPERACAO", std::string(exclusao ? "C" : "A")},
                {"DATA", agoraRegistro},
                {"DATA_EVENTO", agoraRegistro},
                {"VIGENCIA_AUTORIZACAO", vigencia},
                {"STATUS", std::int64_t{exclusao ? 5 : 1}},
                {"VALOR", valor}});
}

}  // namespace trelvo::payment
