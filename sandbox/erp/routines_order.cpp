// Order routines of velmora_ven.pkg_pedido: due dates of a payment
// condition, the card pre-authorisation amount and surcharge, and the
// payment-link notice.

#include <chrono>
#include <cmath>

#include "erp/function_support.h"
#include "erp/oracle_format.h"
#include "erp/order_value.h"
#include "erp/routine_registry.h"

namespace trelvo::erp {

namespace {

// Due dates "dd/mm/yyyy", one per instalment, joined by " - ". Conditions of
// type 'D' use only the instalments whose day range holds the day of issue.
// The credit query runs this for every item of an order: the dates are
// counted here rather than by SQLite's date functions, which parse texts.
void vencimentoTitulos(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    const auto date = argText(argv[0]);
    // A missing date or payment condition is no error: the answer is NULL, and no query runs.
    if (!date || isOracleNull(argv[1])) return sqlite3_result_null(ctx);
    const auto day = parseStoredDate(*date);
    if (!day) throw SqlError("ORA-01861: literal does not match format string");
    Statement q(stateOf(ctx).statements(),
                "SELECT P.DIAS"
                " FROM VELMORA_VEN_PARCELA_CONDICAO P, VELMORA_VEN_CONDICAO_PAGAMENTO C"
                " WHERE C.SEQUENCIAL_CONDICAO_PAGAMENTO = ?1"
                " AND P.SEQUENCIAL_CONDICAO_PAGAMENTO = C.SEQUENCIAL_CONDICAO_PAGAMENTO"
                " AND (C.TIPO_PAGAMENTO <> 'D' OR ?2 BETWEEN CAST(P.EMISSAO_INICIAL AS INTEGER)"
                "      AND CAST(P.EMISSAO_FINAL AS INTEGER))"
                " ORDER BY P.NUMERO_PARCELA");
    // Parameter 2 is the day of the month alone, so an instalment of a 'D' condition with the
    // range 11 to 20 is used for an order issued on the 15th and left out for one issued on the
    // 25th. The casts in the query make BETWEEN compare numbers, not texts.
    q.bindValue(1, argv[1]).bind(2, day->day);
    namespace chr = std::chrono;
    // Counting in whole days carries over month and year ends by itself: issued on 31/01/2024 with
    // 30 days gives 01/03/2024, as that February has 29 days.
    const chr::sys_days issued{chr::year{day->year} / day->month / day->day};
    std::string out;
    while (q.step()) {
      if (!out.empty()) out += " - ";
      const chr::year_month_day due{issued + chr::days{q.int64(0)}};
      DateTime dueDate;
      dueDate.year = static_cast<int>(due.year());
      dueDate.month = static_cast<int>(static_cast<unsigned>(due.month()));
      dueDate.day = static_cast<int>(static_cast<unsigned>(due.day()));
      out += formatDate(dueDate, "DD/MM/YYYY");
    }
    // An unknown condition, or a 'D' condition whose ranges all miss the day, leaves no dates; the
    // caller then gets NULL, not an empty text.
    if (out.empty()) return sqlite3_result_null(ctx);
    resultText(ctx, out);
  });
}

// The order's value plus the pre-authorisation surcharge.
void buscaValorPreAutorizacao(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    Statement q(stateOf(ctx).statements(), kOrderValueSql);
    q.bindValue(1, argv[0]);
    const auto value = readOrderValue(q);
    if (!value || !value->goods) return sqlite3_result_null(ctx);
    // Rounds to whole cents, halves away from zero: 199.99 with 2.5 percent is 204.98975, which
    // becomes 20498.975 cents, then 20499, and so 204.99.
    resultNumber(
        ctx, std::round(*value->goods * (1.0 + value->surchargePercent / 100.0) * 100.0) / 100.0);
  });
}

// Copies the surcharge percentage of the order's billing type onto the order. COALESCE stores 0
// both when no billing type matches and when its percentage is null. The result is the number of
// orders changed, so 0 means the order does not exist.
void atualizaPercPreAutorizacao(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    ConnectionState& state = stateOf(ctx);
    sqlite3* db = state.db();
    Statement(state.statements(),
              "UPDATE VELMORA_VEN_PEDIDO SET PERC_ACRESC_PRE_AUTORIZACAO ="
              " COALESCE((SELECT EC.PREC_ACRESC_PRE_AUTORIZADO FROM VELMORA_FIN_ESPECIE_COBRANCA EC"
              "  WHERE EC.ID_ESPECIE_COBRANCA = VELMORA_VEN_PEDIDO.ID_ESPECIE_COBRANCA), 0)"
              " WHERE SEQUENCIAL_PEDIDO = ?")
        .bindValue(1, argv[0])
        .run();
    sqlite3_result_int(ctx, sqlite3_changes(db));
  });
}

// The notice takes its customer and link from the order row through INSERT ... SELECT, so an
// unknown or null order number inserts nothing and raises no SQL error of its own.
void inserirNotificacaoLinkPgto(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    ConnectionState& state = stateOf(ctx);
    sqlite3* db = state.db();
    Statement(state.statements(),
              "INSERT INTO VELMORA_VEN_NOTIFICACAO_LINK_PGTO (SEQUENCIAL_PEDIDO, CODIGO_CLIENTE,"
              " ID_LINK, URL_LINK, DATA_NOTIFICACAO)"
              " SELECT SEQUENCIAL_PEDIDO, CODIGO_CLIENTE, ID_LINK, URL_LINK, ?2"
              " FROM VELMORA_VEN_PEDIDO WHERE SEQUENCIAL_PEDIDO = ?1")
        .bindValue(1, argv[0])
        .bind(2, formatStoredDate(localNowSeconds()))
        .run();
    if (sqlite3_changes(db) == 0) {
      throw SqlError("ORA-20003: Pedido " + argText(argv[0]).value_or("(nulo)") +
                     " não encontrado.");
    }
    // Read only after the check above: without a new row, this would return the rowid of some
    // earlier insert on the connection.
    sqlite3_result_int64(ctx, sqlite3_last_insert_rowid(db));
  });
}

}  // namespace

// Expects the query with its parameters already bound. Column 2 takes precedence over column 0
// whenever it is not null: 100 in column 0 and 90 in column 2 give 90. No row gives nullopt,
// whereas a row with both columns null gives a value whose goods are empty. A null percentage
// reads as 0.
std::optional<OrderValue> readOrderValue(Statement& query) {
  if (!query.step()) return std::nullopt;
  OrderValue v;
  v.goods = query.isNull(2) ? query.optReal(0) : query.optReal(2);
  v.surchargePercent = query.real(1);
  return v;
}

void registerOrderRoutines(ConnectionState& state) {
  defineFunction(state, "VELMORA_VEN_PKG_PEDIDO_VENCIMENTO_TITULOS", 3, vencimentoTitulos);
  defineFunction(state, "VELMORA_VEN_PKG_PEDIDO_BUSCA_VALOR_PRE_AUTORIZACAO", 1,
                 buscaValorPreAutorizacao);
  defineFunction(state, "VELMORA_VEN_PKG_PEDIDO_ATUALIZA_PERC_PRE_AUTORIZACAO", 1,
                 atualizaPercPreAutorizacao);
  defineFunction(state, "VELMORA_VEN_PKG_PEDIDO_INSERIR_NOTIFICACAO_LINK_PGTO", 1,
                 inserirNotificacaoLinkPgto);
}

}  // namespace trelvo::erp
