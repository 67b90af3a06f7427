/*
 * Reads card orders from the ERP database, along with one order's history and log rows, and works
 * out a settlement state per order. Statements hold two texts built from one macro: the first,
 * with a dot after the schema and a ROWNUM bound, suits Oracle; the second, with an underscore and
 * LIMIT, suits SQLite. pedidosCartao fills CardOrder values and lets cardStateOf judge the state,
 * while the other two readers bind their parameters and hand the query to rowsOf. Columns are read
 * by name, so an alias changed in a macro must change in its reader too.
 */
#include "server/console_erp.h"

#include "db/query.h"

namespace trelvo::server {

// The newest history row's status and authorisation end, and whether the
// ERP has receivable titles for the order (invoiced).
#define TRELVO_CONSOLE_NEWEST(SEP, COLUMN)                                                \
  "(SELECT H." COLUMN " FROM VELMORA_VEN" SEP                                             \
  "HISTORICO_TRANSACAO_CARTAO H WHERE "                                                   \
  "H.ID_HISTORICO_TRANSACAO_CARTAO = (SELECT MAX(H2.ID_HISTORICO_TRANSACAO_CARTAO) FROM " \
  "VELMORA_VEN" SEP                                                                       \
  "HISTORICO_TRANSACAO_CARTAO H2 WHERE H2.SEQUENCIAL_PEDIDO = "                           \
  "P.SEQUENCIAL_PEDIDO))"
// The newest history row is looked up by subquery, not joined, so an order without history still
// comes back, with ULTIMO_STATUS and VIGENCIA_AUTORIZACAO null. TITULOS is a count, 0 when no
// title is linked. The WHERE argument also carries the ordering and, for SQLite, the limit.
#define TRELVO_CONSOLE_PEDIDOS(SEP, WHERE) \
  "SELECT P.SEQUENCIAL_PEDIDO, P.ID_INTEGRACAO, P.SITUACAO, P.CARTAO_SITUACAO, P.VALOR, "          \
  "P.DATA_CRIACAO, " TRELVO_CONSOLE_NEWEST(SEP, "STATUS") " ULTIMO_STATUS, "                       \
  TRELVO_CONSOLE_NEWEST(SEP, "VIGENCIA_AUTORIZACAO") " VIGENCIA_AUTORIZACAO, (SELECT COUNT(*) "  \
  "FROM VELMORA_FIN" SEP "RELACIONAMENTO_TITULO_RECEBER RTR WHERE RTR.SEQUENCIAL_PEDIDO = "        \
  "P.SEQUENCIAL_PEDIDO) TITULOS FROM VELMORA_VEN" SEP "PEDIDO P WHERE " WHERE

// The sort sits inside the subquery because Oracle numbers rows before an ORDER BY of the same
// level: a ROWNUM test beside it would keep arbitrary orders, not the newest. In the SQLite text
// the unary + stops an index on SEQUENCIAL_PEDIDO from serving the sort.
const db::Statement kConsolePedidosCartao{
    "ConsolePedidosCartao",
    "SELECT * FROM (" TRELVO_CONSOLE_PEDIDOS(
        ".", "P.ID_LINK IS NOT NULL ORDER BY P.SEQUENCIAL_PEDIDO DESC") ") WHERE ROWNUM <= :LIMITE",
    // Every text is >= '': the range lets SQLite take the few card orders
    // from the link's index instead of walking every order newest first.
    TRELVO_CONSOLE_PEDIDOS("_",
                           "P.ID_LINK >= '' ORDER BY +P.SEQUENCIAL_PEDIDO DESC LIMIT :LIMITE")};
#undef TRELVO_CONSOLE_PEDIDOS
#undef TRELVO_CONSOLE_NEWEST

#define TRELVO_CONSOLE_HISTORICO(SEP)                                                     \
  "SELECT H.ID_HISTORICO_TRANSACAO_CARTAO, H.OPERACAO, H.DATA, H.DATA_EVENTO, "           \
  "H.VIGENCIA_AUTORIZACAO, H.VALOR, H.STATUS, H.BANDEIRA, H.CODIGO_AUTORIZACAO FROM "     \
  "VELMORA_VEN" SEP                                                                       \
  "HISTORICO_TRANSACAO_CARTAO H WHERE H.SEQUENCIAL_PEDIDO = :SEQUENCIAL_PEDIDO ORDER BY " \
  "H.ID_HISTORICO_TRANSACAO_CARTAO DESC"

const db::Statement kConsoleHistoricoCartao{
    "ConsoleHistoricoCartao",
    "SELECT * FROM (" TRELVO_CONSOLE_HISTORICO(".") ") WHERE ROWNUM <= :LIMITE",
    TRELVO_CONSOLE_HISTORICO("_") " LIMIT :LIMITE"};
#undef TRELVO_CONSOLE_HISTORICO

// The inner join leaves out a log row whose resource is not in INTEGRACAO_RECURSO.
#define TRELVO_CONSOLE_LOG(SEP)                                                               \
  "SELECT L.ID_INTEGRACAO_LOG, L.TIMESTAMP_LOG, R.NOME_RECURSO, L.IDENTIFICADOR, L.SITUACAO " \
  "FROM VELMORA_MAT" SEP "INTEGRACAO_LOG L, VELMORA_MAT" SEP                                  \
  "INTEGRACAO_RECURSO R WHERE "                                                               \
  "R.ID_INTEGRACAO_RECURSO = L.ID_INTEGRACAO_RECURSO AND L.CHAVE = :CHAVE ORDER BY "          \
  "L.ID_INTEGRACAO_LOG DESC"

const db::Statement kConsoleLogIntegracao{
    "ConsoleLogIntegracao", "SELECT * FROM (" TRELVO_CONSOLE_LOG(".") ") WHERE ROWNUM <= :LIMITE",
    TRELVO_CONSOLE_LOG("_") " LIMIT :LIMITE"};
#undef TRELVO_CONSOLE_LOG

const char* cardStateName(CardState state) {
  switch (state) {
    case CardState::LinkPending:
      return "link_pendente";
    case CardState::Authorised:
      return "autorizado";
    case CardState::Captured:
      return "capturado";
    case CardState::Voided:
      return "cancelado";
    case CardState::Refused:
      return "negado";
    case CardState::Other:
      break;
  }
  return "outro";
}

// The card situation decides first; the history status counts for "A" alone. "A" with 2 gives
// Captured and "A" with 7 Authorised, while "A" with another status or none gives Other. "R" with
// 2 stays Refused. An empty optional compares unequal to a number, so it needs no test of its own.
CardState cardStateOf(const std::string& cartaoSituacao, std::optional<int> ultimoStatus) {
  if (cartaoSituacao == "P" || cartaoSituacao.empty()) return CardState::LinkPending;
  if (cartaoSituacao == "C") return CardState::Voided;
  if (cartaoSituacao == "R") return CardState::Refused;
  if (cartaoSituacao == "A") {
    // Paid at once or captured: 2; authorised and waiting for a capture: 7.
    if (ultimoStatus == 2) return CardState::Captured;
    if (ultimoStatus == 7) return CardState::Authorised;
  }
  return CardState::Other;
}

namespace {

// Opens the query itself, so the caller must have bound the parameters. Values are fetched by
// column name, so two columns of one statement must not share a name.
std::vector<ConsoleRow> rowsOf(db::Query& q) {
  q.open();
  std::vector<ConsoleRow> out;
  const std::vector<db::FieldDef> defs = q.fieldDefs();
  for (; !q.eof(); q.next()) {
    ConsoleRow row;
    for (const db::FieldDef& d : defs) row.emplace_back(d.name, q.fieldByName(d.name).asText());
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

std::vector<CardOrder> pedidosCartao(db::Connection& c, std::size_t limite) {
  db::Query q(c, kConsolePedidosCartao);
  q.bind("LIMITE", static_cast<std::int64_t>(limite));
  q.open();
  std::vector<CardOrder> out;
  for (; !q.eof(); q.next()) {
    CardOrder o;
    o.sequencial = q.fieldByName("SEQUENCIAL_PEDIDO").asInt64();
    o.idIntegracao = q.fieldByName("ID_INTEGRACAO").asText();
    o.situacao = q.fieldByName("SITUACAO").asText();
    o.cartaoSituacao = q.fieldByName("CARTAO_SITUACAO").asText();
    // Null when the order has no history row; the optional then stays empty instead of holding a
    // number that could pass for a status.
    if (!q.fieldByName("ULTIMO_STATUS").isNull()) {
      o.ultimoStatus = q.fieldByName("ULTIMO_STATUS").asInt();
    }
    o.valor = q.fieldByName("VALOR").asText();
    o.dataCriacao = q.fieldByName("DATA_CRIACAO").asText();
    const db::Field& vigencia = q.fieldByName("VIGENCIA_AUTORIZACAO");
    if (!vigencia.isNull()) {
      o.vigencia = vigencia.asDateTime();
      o.vigenciaTexto = vigencia.asText();
    }
    // One linked title is enough to count the order as invoiced.
    o.faturado = q.fieldByName("TITULOS").asInt64() > 0;
    o.state = cardStateOf(o.cartaoSituacao, o.ultimoStatus);
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<ConsoleRow> historicoCartao(db::Connection& c, std::int64_t sequencial,
                                        std::size_t limite) {
  db::Query q(c, kConsoleHistoricoCartao);
  q.bind("SEQUENCIAL_PEDIDO", sequencial);
  q.bind("LIMITE", static_cast<std::int64_t>(limite));
  return rowsOf(q);
}

std::vector<ConsoleRow> logIntegracao(db::Connection& c, std::int64_t sequencial,
                                      std::size_t limite) {
  db::Query q(c, kConsoleLogIntegracao);
  // The key is bound as decimal text, so order 1234 is looked up as "1234".
  q.bind("CHAVE", std::to_string(sequencial), db::FieldCategory::Text);
  q.bind("LIMITE", static_cast<std::int64_t>(limite));
  return rowsOf(q);
}

}  // namespace trelvo::server
