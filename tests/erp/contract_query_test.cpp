// SQLite forms of the ERP's own queries run on the embedded ERP and give the
// answers the seed implies: the customer state check and the credit figures.

#include "erp/erp_fixture.h"

namespace trelvo::erp::test {
namespace {

// The inactive-customer query, with rownum as LIMIT and (+) as LEFT JOIN.
constexpr const char* kCustomerState =
    "select nvl(x.descricao_situacao, 'ATIVO') Status from ("
    " select (select decode(h.tipo, 'B', 'INATIVO', 'ATIVO')"
    "   from velmora_fin_historico_bloqueio_cliente h"
    "   left join velmora_fin_situacao_cliente s"
    "     on s.sequencial_situacao_cliente = h.sequencial_situacao_anterior"
    "   where h.codigo_cliente = c.codigo_cliente order by h.data desc limit 1) descricao_situacao"
    " from velmora_fin_cliente c"
    " join velmora_ven_entidade e on e.id_entidade = c.id_entidade"
    " left join velmora_fin_situacao_cliente s"
    "   on c.sequencial_situacao_cliente = s.sequencial_situacao_cliente"
    " where c.data_integracao_trelvo is not null and c.codigo_cliente = ";

// One case for the customer state query. An absent status stands for no row at all, which differs
// from a customer without history: there the subquery gives NULL and the outer nvl turns it into
// ATIVO.
struct CustomerState {
  const char* name;
  int customer;
  std::optional<std::string> status;
};

class CustomerStateTest : public SeededErpTest,
                          public ::testing::WithParamInterface<CustomerState> {};

// Appends two things to the query text: the customer number and the ") x" that closes the derived
// table and gives it the alias the outer nvl reads. Without that suffix the SQL does not parse and
// scalar reports a failure.
TEST_P(CustomerStateTest, FollowsTheLatestBlockingEntry) {
  const auto conn = connect();
  RawConnection& c = *conn;
  EXPECT_EQ(c.scalar(kCustomerState + std::to_string(GetParam().customer) + ") x"),
            GetParam().status);
}

// The inner select sorts the history by date, newest first, and keeps one entry, so earlier ones
// do not count: type B decodes to INATIVO and anything else to ATIVO. A customer who does not
// exist or whose integration date is null is dropped by the outer where, hence the two empty
// results.
INSTANTIATE_TEST_SUITE_P(Erp, CustomerStateTest,
                         ::testing::Values(CustomerState{"NoHistory", 1001, "ATIVO"},
                                           CustomerState{"BlockedLast", 1002, "INATIVO"},
                                           CustomerState{"UnblockedAfterABlock", 1003, "ATIVO"},
                                           CustomerState{"NeverIntegrated", 1004, std::nullopt},
                                           CustomerState{"Unknown", 9999, std::nullopt}),
                         [](const auto& row) { return std::string(row.param.name); });

// The credit query's figures. Note "/ 100.0": SQLite divides integers as
// integers.
constexpr const char* kCredit =
    "SELECT X.bloqueio_limite_cliente || '|' || X.valor_limite_pedido || '|' ||"
    " X.valor_limite_pedido_rede || '|' ||"
    " (NVL(X.valor_credito_total,0) + valor_tolerancia_Ctg - NVL(X.valor_debito_financeiro,0)"
    "  - NVL(X.valor_debito_pedidos_pendentes,0)) || '|' ||"
    " NVL(substr(VELMORA_VEN_PKG_PEDIDO_VENCIMENTO_TITULOS('2024-06-03 00:00:00', 2, 1),1,100), '')"
    " FROM (SELECT C.bloqueio_limite bloqueio_limite_cliente,"
    " nvl(C.limite_pedido,0) valor_limite_pedido,"
    " (nvl(VELMORA_FIN_PKG_CLIENTE_LIMITE_CREDITO(C.codigo_cliente),0) * nvl((select"
    "   tolerancia / 100.0 from velmora_ven_categoria_pedido where sequencial_categoria_pedido"
    "   = ?1),0)) valor_tolerancia_Ctg,"
    " nvl((SELECT matriz.limite_pedido FROM velmora_fin_cliente filial"
    "   LEFT JOIN velmora_fin_cliente matriz ON filial.cgc_matriz = matriz.cgc"
    "   WHERE filial.codigo_cliente = C.codigo_cliente),0) valor_limite_pedido_rede,"
    " VELMORA_FIN_PKG_CLIENTE_LIMITE_CREDITO(C.codigo_cliente) valor_credito_total,"
    " VELMORA_FIN_PKG_CLIENTE_VALOR_DEBITO(C.codigo_cliente) valor_debito_financeiro,"
    " VELMORA_FIN_PKG_CLIENTE_PEDIDOS_PENDENTES(C.codigo_cliente, 0, ?2)"
    "   valor_debito_pedidos_pendentes"
    " FROM VELMORA_FIN_CLIENTE C LEFT JOIN VELMORA_FIN_SITUACAO_CLIENTE S"
    "   ON C.SEQUENCIAL_SITUACAO_CLIENTE = S.SEQUENCIAL_SITUACAO_CLIENTE"
    " WHERE C.CODIGO_CLIENTE = ?3) X";

// Inputs and answer of one credit query. The category picks the tolerance percentage, and the
// order is the one left out of the pending total, with 0 leaving none out.
struct Credit {
  const char* name;
  int category;
  int order;
  int customer;
  const char* expected;  // flag|own limit|network limit|available|due dates
};

class CreditQueryTest : public SeededErpTest, public ::testing::WithParamInterface<Credit> {};

TEST_P(CreditQueryTest, GivesTheCustomersFigures) {
  const auto conn = connect();
  RawConnection& c = *conn;
  // scalar() takes finished SQL only, so the three placeholders are bound through the raw handle.
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(c.get(), kCredit, -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(c.get());
  sqlite3_bind_int(stmt, 1, GetParam().category);
  sqlite3_bind_int(stmt, 2, GetParam().order);
  sqlite3_bind_int(stmt, 3, GetParam().customer);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sqlite3_errmsg(c.get());
  // The text belongs to the statement, so it is compared before the finalize. One NULL operand
  // would make the whole || chain NULL, which is why the query wraps the due dates in NVL.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), GetParam().expected);
  sqlite3_finalize(stmt);
}

// Available credit is the limit plus tolerance, less debt and pending orders. With category 3,
// customer 1001 has 10000 + 0 - 1800 - 700 = 7500.0. Leaving out order 1 drops the 700, so
// category 1 gives 10000 + 1000 - 1800 = 9200.0. The due date is the same in every case because
// its arguments are fixed in the query text.
INSTANTIATE_TEST_SUITE_P(
    Erp, CreditQueryTest,
    ::testing::Values(
        // 10000 + 10 % tolerance - 1800 debt - 700 pending order
        Credit{"WithTolerance", 1, 0, 1001, "1|5000|0|8500.0|01/07/2024"},
        Credit{"PendingOrderIsTheOrderItself", 1, 1, 1001, "1|5000|0|9200.0|01/07/2024"},
        Credit{"WithoutTolerance", 3, 0, 1001, "1|5000|0|7500.0|01/07/2024"},
        Credit{"BranchTakesItsHeadquartersLimit", 1, 0, 1011, "0|500|800|5500.0|01/07/2024"},
        Credit{"BlockedByLimitWithLittleCredit", 1, 0, 1006, "1|0|0|900.0|01/07/2024"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvo::erp::test
