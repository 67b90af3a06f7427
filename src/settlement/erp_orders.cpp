/*
 * Holds the settlement's ERP queries and turns their rows into plain values. Each function binds
 * its parameters by name, opens the query on the caller's connection and reads the fields by the
 * column names or aliases in the SQL, so the two must change together. A missing row becomes an
 * empty optional or an empty vector, and a null column an unset or false field. The two sweep
 * queries carry a second SQL text that uses LIMIT instead of ROWNUM; both texts must return the
 * same columns.
 */
#include "settlement/erp_orders.h"

#include "db/query.h"

namespace trelvo::settlement {

const db::Statement kPedidoPorLink{
    "SettlementPedidoPorLink",
    "SELECT SEQUENCIAL_PEDIDO FROM VELMORA_VEN.PEDIDO WHERE ID_LINK = :ID_LINK"};

const db::Statement kPedidoPorOrderNumber{
    "SettlementPedidoPorOrderNumber",
    "SELECT SEQUENCIAL_PEDIDO FROM VELMORA_VEN.PEDIDO WHERE ORDER_NUMBER_LINK = "
    ":ORDER_NUMBER_LINK"};

// The newest history row is the one with the highest id. Without history rows ULTIMO_STATUS is
// null, and without titles SUM gives null rather than 0; estadoCartao relies on both.
const db::Statement kEstadoCartaoPedido{
    "SettlementEstadoCartaoPedido",
    "SELECT P.CARTAO_SITUACAO, P.ORDER_NUMBER_LINK, (SELECT H.STATUS FROM "
    "VELMORA_VEN.HISTORICO_TRANSACAO_CARTAO H WHERE H.ID_HISTORICO_TRANSACAO_CARTAO = (SELECT "
    "MAX(H2.ID_HISTORICO_TRANSACAO_CARTAO) FROM VELMORA_VEN.HISTORICO_TRANSACAO_CARTAO H2 WHERE "
    "H2.SEQUENCIAL_PEDIDO = P.SEQUENCIAL_PEDIDO)) ULTIMO_STATUS, (SELECT SUM(TR.VALOR) FROM "
    "VELMORA_FIN.RELACIONAMENTO_TITULO_RECEBER RTR, VELMORA_FIN.TITULO_RECEBER TR WHERE "
    "TR.SEQUENCIAL_TITULO_RECEBER = RTR.SEQUENCIAL_TITULO_RECEBER AND RTR.SEQUENCIAL_PEDIDO = "
    "P.SEQUENCIAL_PEDIDO) VALOR_NOTA FROM VELMORA_VEN.PEDIDO P WHERE P.SEQUENCIAL_PEDIDO = "
    ":SEQUENCIAL_PEDIDO"};

// ROWNUM is assigned before ORDER BY takes effect at the same level, so the sorting sits in an
// inner select and the limit outside it. On one level the limit would pick arbitrary rows and only
// then sort them. LIMIT applies after sorting and needs no nesting.
const db::Statement kPedidosLinkPendente{
    "SettlementPedidosLinkPendente",
    "SELECT SEQUENCIAL_PEDIDO FROM (SELECT P.SEQUENCIAL_PEDIDO FROM VELMORA_VEN.PEDIDO P WHERE "
    "P.ID_LINK IS NOT NULL AND P.CARTAO_SITUACAO = 'P' ORDER BY P.SEQUENCIAL_PEDIDO) WHERE "
    "ROWNUM <= :LIMITE",
    "SELECT P.SEQUENCIAL_PEDIDO FROM VELMORA_VEN_PEDIDO P WHERE P.ID_LINK IS NOT NULL AND "
    "P.CARTAO_SITUACAO = 'P' ORDER BY P.SEQUENCIAL_PEDIDO LIMIT :LIMITE"};

// The status is tested on the newest history row only. If row 10 has status 7 and row 12 another
// one, row 12 is the newest and the order is left out; an order without history rows drops out of
// the join. The 7 is the value of kStatusAutorizado, written out in both SQL texts.
const db::Statement kPedidosAutorizados{
    "SettlementPedidosAutorizados",
    "SELECT SEQUENCIAL_PEDIDO, VIGENCIA_AUTORIZACAO, VALOR_NOTA FROM (SELECT "
    "P.SEQUENCIAL_PEDIDO, H.VIGENCIA_AUTORIZACAO, (SELECT SUM(TR.VALOR) FROM "
    "VELMORA_FIN.RELACIONAMENTO_TITULO_RECEBER RTR, VELMORA_FIN.TITULO_RECEBER TR WHERE "
    "TR.SEQUENCIAL_TITULO_RECEBER = RTR.SEQUENCIAL_TITULO_RECEBER AND RTR.SEQUENCIAL_PEDIDO = "
    "P.SEQUENCIAL_PEDIDO) VALOR_NOTA FROM VELMORA_VEN.PEDIDO P, "
    "VELMORA_VEN.HISTORICO_TRANSACAO_CARTAO H WHERE P.CARTAO_SITUACAO = 'A' AND "
    "H.SEQUENCIAL_PEDIDO = P.SEQUENCIAL_PEDIDO AND H.ID_HISTORICO_TRANSACAO_CARTAO = (SELECT "
    "MAX(H2.ID_HISTORICO_TRANSACAO_CARTAO) FROM VELMORA_VEN.HISTORICO_TRANSACAO_CARTAO H2 WHERE "
    "H2.SEQUENCIAL_PEDIDO = P.SEQUENCIAL_PEDIDO) AND H.STATUS = 7 ORDER BY P.SEQUENCIAL_PEDIDO) "
    "WHERE ROWNUM <= :LIMITE",
    "SELECT P.SEQUENCIAL_PEDIDO, H.VIGENCIA_AUTORIZACAO, (SELECT SUM(TR.VALOR) FROM "
    "VELMORA_FIN_RELACIONAMENTO_TITULO_RECEBER RTR, VELMORA_FIN_TITULO_RECEBER TR WHERE "
    "TR.SEQUENCIAL_TITULO_RECEBER = RTR.SEQUENCIAL_TITULO_RECEBER AND RTR.SEQUENCIAL_PEDIDO = "
    "P.SEQUENCIAL_PEDIDO) VALOR_NOTA FROM VELMORA_VEN_PEDIDO P, "
    "VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO H WHERE P.CARTAO_SITUACAO = 'A' AND "
    "H.SEQUENCIAL_PEDIDO = P.SEQUENCIAL_PEDIDO AND H.ID_HISTORICO_TRANSACAO_CARTAO = (SELECT "
    "MAX(H2.ID_HISTORICO_TRANSACAO_CARTAO) FROM VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO H2 WHERE "
    "H2.SEQUENCIAL_PEDIDO = P.SEQUENCIAL_PEDIDO) AND H.STATUS = 7 ORDER BY P.SEQUENCIAL_PEDIDO "
    "LIMIT :LIMITE"};

// The server's allStatements takes the settlement's statements from this list, so a new one has to
// be added here.
db::StatementList settlementStatements() {
  static constexpr const db::Statement* kAll[] = {&kPedidoPorLink, &kPedidoPorOrderNumber,
                                                  &kEstadoCartaoPedido, &kPedidosLinkPendente,
                                                  &kPedidosAutorizados};
  return kAll;
}

namespace {

// Expects a query whose parameters are already bound; opens it and takes the order from the first
// row.
std::optional<std::int64_t> firstSequencial(db::Query& q) {
  q.open();
  if (q.isEmpty()) return std::nullopt;
  return q.fieldByName("SEQUENCIAL_PEDIDO").asInt64();
}

}  // namespace

std::optional<std::int64_t> pedidoPorLink(db::Connection& c, const std::string& idLink) {
  db::Query q(c, kPedidoPorLink);
  q.bind("ID_LINK", idLink, db::FieldCategory::Text);
  return firstSequencial(q);
}

std::optional<std::int64_t> pedidoPorOrderNumber(db::Connection& c, const std::string& number) {
  db::Query q(c, kPedidoPorOrderNumber);
  q.bind("ORDER_NUMBER_LINK", number, db::FieldCategory::Text);
  return firstSequencial(q);
}

std::optional<CardState> estadoCartao(db::Connection& c, std::int64_t sequencial) {
  db::Query q(c, kEstadoCartaoPedido);
  q.bind("SEQUENCIAL_PEDIDO", sequencial);
  q.open();
  if (q.isEmpty()) return std::nullopt;
  CardState s;
  s.cartaoSituacao = q.fieldByName("CARTAO_SITUACAO").asText();
  s.orderNumberLink = q.fieldByName("ORDER_NUMBER_LINK").asText();
  // Left unset when there is no history, which keeps that case apart from a real status of 0.
  if (!q.fieldByName("ULTIMO_STATUS").isNull()) {
    s.ultimoStatus = static_cast<int>(q.fieldByName("ULTIMO_STATUS").asInt64());
  }
  // Tests for null, not for zero: titles that add up to 0.00 still count as invoiced.
  s.faturado = !q.fieldByName("VALOR_NOTA").isNull();
  return s;
}

std::vector<std::int64_t> pedidosLinkPendente(db::Connection& c, std::size_t limite) {
  db::Query q(c, kPedidosLinkPendente);
  q.bind("LIMITE", static_cast<std::int64_t>(limite));
  q.open();
  std::vector<std::int64_t> out;
  // Starts at the row that open() leaves current; an empty result is at its end at once and gives
  // an empty vector.
  for (; !q.eof(); q.next()) out.push_back(q.fieldByName("SEQUENCIAL_PEDIDO").asInt64());
  return out;
}

std::vector<AuthorisedOrder> pedidosAutorizados(db::Connection& c, std::size_t limite) {
  db::Query q(c, kPedidosAutorizados);
  q.bind("LIMITE", static_cast<std::int64_t>(limite));
  q.open();
  std::vector<AuthorisedOrder> out;
  for (; !q.eof(); q.next()) {
    AuthorisedOrder o;
    o.sequencial = q.fieldByName("SEQUENCIAL_PEDIDO").asInt64();
    o.faturado = !q.fieldByName("VALOR_NOTA").isNull();
    // An authorisation without an end date keeps vigencia empty, which callers must expect.
    if (!q.fieldByName("VIGENCIA_AUTORIZACAO").isNull()) {
      o.vigencia = q.fieldByName("VIGENCIA_AUTORIZACAO").asDateTime();
    }
    out.push_back(o);
  }
  return out;
}

}  // namespace trelvo::settlement
