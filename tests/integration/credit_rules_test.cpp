// The credit-limit assessment: the pure rules as tables, then the whole
// assessment at its boundaries on the embedded ERP, through both drivers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "integration/credit_fixture.h"
#include "integration/credito_rules.h"

namespace trelvo::integration {
namespace {

using test::dec;
using test::ErpModule;

// Amounts are kept as text and parsed by dec, so that cents such as 500.01 are exact.
struct LimitRow {
  const char* name;
  const char* proprio;
  const char* rede;
  const char* emVigor;
};

class LimitInForce : public ::testing::TestWithParam<LimitRow> {};

// A network limit other than zero replaces the customer's own even when it is lower: 800 and 500
// give 500. A negative result becomes 0, so a network limit of -1 hides an own limit of 500 and
// leaves no limit at all.
TEST_P(LimitInForce, NetworkLimitWinsWheneverSet) {
  const LimitRow& row = GetParam();
  EXPECT_EQ(limiteEmVigor(dec(row.proprio), dec(row.rede)), dec(row.emVigor));
}

INSTANTIATE_TEST_SUITE_P(Rows, LimitInForce,
                         ::testing::Values(LimitRow{"OwnOnly", "500", "0", "500"},
                                           LimitRow{"OwnWithCents", "500.01", "0", "500.01"},
                                           LimitRow{"NetworkAboveOwn", "500", "800", "800"},
                                           LimitRow{"NetworkBelowOwn", "800", "500", "500"},
                                           LimitRow{"NetworkOnly", "0", "800", "800"},
                                           LimitRow{"Neither", "0", "0", "0"},
                                           LimitRow{"NegativeOwn", "-5", "0", "0"},
                                           LimitRow{"NegativeNetworkKeepsNoOwn", "500", "-1", "0"}),
                         [](const auto& row) { return std::string(row.param.name); });

struct ExceedRow {
  const char* name;
  const char* limite;
  const char* valor;
  bool excede;
};

class LimitExceeded : public ::testing::TestWithParam<ExceedRow> {};

// The comparison is strict, so a value equal to the limit passes. Zero and negative limits mean no
// limit, which is why -100 does not block a value of 1.
TEST_P(LimitExceeded, OnlyAPositiveLimitBelowTheValueBlocks) {
  const ExceedRow& row = GetParam();
  EXPECT_EQ(excedeLimite(dec(row.limite), dec(row.valor)), row.excede);
}

INSTANTIATE_TEST_SUITE_P(Rows, LimitExceeded,
                         ::testing::Values(ExceedRow{"EqualPasses", "500", "500", false},
                                           ExceedRow{"OneCentMore", "500", "500.01", true},
                                           ExceedRow{"Below", "500", "499.99", false},
                                           ExceedRow{"NoLimit", "0", "1000000", false},
                                           ExceedRow{"UsedUpBalance", "-100", "1", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Each flag must be exactly 1: a 2 switches the check off just as 0 does, even with a negative
// balance. With both set, a value equal to the balance still passes.
TEST(AvailableCredit, CheckedOnlyWhenBothFlagsAreOne) {
  EXPECT_FALSE(excedeCreditoDisponivel(1, 1, dec("1000"), dec("1000")));
  EXPECT_TRUE(excedeCreditoDisponivel(1, 1, dec("1000"), dec("1000.01")));
  EXPECT_FALSE(excedeCreditoDisponivel(0, 1, dec("0"), dec("1000.01")));
  EXPECT_FALSE(excedeCreditoDisponivel(1, 2, dec("0"), dec("1000.01")));
  EXPECT_FALSE(excedeCreditoDisponivel(1, 0, dec("-50"), dec("1")));
}

// One assessment on the embedded ERP: the data set up by `prepare`, then
// the running value for the customer and order category.
struct Scenario {
  const char* name;
  // Runs on a new ERP for each case, before the assessment reads anything.
  std::function<void(ErpModule&)> prepare;
  std::int64_t cliente;
  std::int64_t categoria;
  const char* valor;
  bool possuiLimite;
};

// Category 3 blocks by limit without tolerance; category 2 does not block.
// Customer 1006 is blocked by limit, credit 1000 and an open title of 200;
// 1005 has the daily limit type and its own limit 500; 1011 is a branch
// (own limit 500) of the headquarters 1010 (limit 800).
void sql(ErpModule& erp, const std::string& script) {
  erp.dir().execSql(script);
}

// With the open title of 200, a credit of 1200 leaves exactly 1000 available.
void creditoDisponivel1000(ErpModule& erp) {
  sql(erp, "UPDATE VELMORA_FIN_CLIENTE SET LIMITE_CREDITO = 1200 WHERE CODIGO_CLIENTE = 1006");
}
// Leaves 1199.99 - 200 = 999.99, so that a value of 1000 is just one cent over.
void creditoDisponivelComCentavos(ErpModule& erp) {
  sql(erp, "UPDATE VELMORA_FIN_CLIENTE SET LIMITE_CREDITO = 1199.99 WHERE CODIGO_CLIENTE = 1006");
}
// Clearing the customer's block flag switches off the available-credit check, so only the order
// limit of 500 can refuse.
void limiteProprio500(ErpModule& erp) {
  sql(erp,
      "UPDATE VELMORA_FIN_CLIENTE SET BLOQUEIO_LIMITE = 0, LIMITE_PEDIDO = 500 "
      "WHERE CODIGO_CLIENTE = 1006");
}
// A null order limit reads as 0, that is, no limit; with the block flag cleared too, nothing is
// left to refuse.
void semLimite(ErpModule& erp) {
  sql(erp,
      "UPDATE VELMORA_FIN_CLIENTE SET BLOQUEIO_LIMITE = 0, LIMITE_PEDIDO = NULL "
      "WHERE CODIGO_CLIENTE = 1006");
}
// Takes 2 x 100 from the daily limit of 500, leaving 300.
void outrosPedidosDoDia200(ErpModule& erp) {
  erp.pedidoDoDia(501, 1005, "A", "2024-06-03", "2", "100");
}
// Only the 200 counts: a cancelled order, the order itself and an order
// of another day do not.
void pedidosQueNaoContam(ErpModule& erp) {
  // Each order added below is worth 1000. Counting even one would turn the balance of 300 into
  // -700, which no longer blocks, so the case of 300.01 would wrongly pass and reveal it.
  outrosPedidosDoDia200(erp);
  erp.pedidoDoDia(502, 1005, "C", "2024-06-03", "10", "100");
  erp.pedidoDoDia(test::kSeqPedidoCredito, 1005, "A", "2024-06-03", "10", "100");
  erp.pedidoDoDia(503, 1005, "A", "2024-06-04", "10", "100");
}
void diaEsgotado(ErpModule& erp) {
  // 6 x 100 against a limit of 500 leaves -100, and a balance that is not positive blocks nothing.
  erp.pedidoDoDia(501, 1005, "A", "2024-06-03", "6", "100");
}
void dMinusculo(ErpModule& erp) {
  // Only the capital letter means a daily limit, so the 200 added next must not reduce the 500.
  sql(erp, "UPDATE VELMORA_FIN_CLIENTE SET TIPO_LIMITE_PEDIDO = 'd' WHERE CODIGO_CLIENTE = 1005");
  outrosPedidosDoDia200(erp);
}
// 2 units of a product weighed in KG at 1.2 kg each: 2 x 1.2 x 50 = 120.
void itemPorPeso(ErpModule& erp) {
  // Leaves 500 - 120 = 380. Without the weight the line would be worth 100 and 380.01 would pass.
  // The unit type carries its own quotes because it goes into the SQL as it is.
  erp.pedidoDoDia(501, 1005, "A", "2024-06-03", "2", "50", 1, "'U'");
}
// The branch limits daily; its headquarters bought 300 that day.
void redeDiaria(ErpModule& erp) {
  // The headquarters' limit applies to the whole network: 800 - 300 leaves 500 for the branch.
  sql(erp, "UPDATE VELMORA_FIN_CLIENTE SET TIPO_LIMITE_PEDIDO = 'D' WHERE CODIGO_CLIENTE = 1011");
  erp.pedidoDoDia(501, 1010, "A", "2024-06-03", "3", "100");
}
void nada(ErpModule&) {}

const std::vector<Scenario>& scenarios() {
  // Limits are tested in pairs where possible, the exact amount and one cent more, so a change
  // from "greater" to "greater or equal", or a lost cent, fails a row. The unknown customer has no
  // limits to apply and passes.
  static const std::vector<Scenario> rows{
      {"AvailableCreditEqualPasses", creditoDisponivel1000, 1006, 3, "1000", true},
      {"AvailableCreditOneCentMoreRefused", creditoDisponivel1000, 1006, 3, "1000.01", false},
      {"AvailableCreditWithCentsEqualPasses", creditoDisponivelComCentavos, 1006, 3, "999.99",
       true},
      {"AvailableCreditWithCentsOneCentMore", creditoDisponivelComCentavos, 1006, 3, "1000", false},
      {"CategoryNotBlockingSkipsCredit", creditoDisponivel1000, 1006, 2, "5000", true},
      {"CustomerNotBlockedSkipsCredit", semLimite, 1006, 3, "5000", true},
      {"OwnLimitEqualPasses", limiteProprio500, 1006, 3, "500", true},
      {"OwnLimitOneCentMoreRefused", limiteProprio500, 1006, 3, "500.01", false},
      {"NetworkLimitAboveOwnPasses", nada, 1011, 3, "800", true},
      {"NetworkLimitOneCentMoreRefused", nada, 1011, 3, "800.01", false},
      {"NoLimitsAtAll", semLimite, 1006, 3, "1000000", true},
      {"DailyBalanceEqualPasses", outrosPedidosDoDia200, 1005, 3, "300", true},
      {"DailyBalanceOneCentMoreRefused", outrosPedidosDoDia200, 1005, 3, "300.01", false},
      {"UncountedOrdersEqualPasses", pedidosQueNaoContam, 1005, 3, "300", true},
      {"UncountedOrdersOneCentMore", pedidosQueNaoContam, 1005, 3, "300.01", false},
      {"UsedUpDayNeverBlocks", diaEsgotado, 1005, 3, "1000000", true},
      {"LowerCaseDUsesPerOrderLimit", dMinusculo, 1005, 3, "500", true},
      {"LowerCaseDOneCentMoreRefused", dMinusculo, 1005, 3, "500.01", false},
      {"WeighedItemEqualPasses", itemPorPeso, 1005, 3, "380", true},
      {"WeighedItemOneCentMore", itemPorPeso, 1005, 3, "380.01", false},
      {"NetworkDayEqualPasses", redeDiaria, 1011, 3, "500", true},
      {"NetworkDayOneCentMore", redeDiaria, 1011, 3, "500.01", false},
      {"UnknownCustomerPasses", nada, 99999, 3, "1000000", true},
  };
  return rows;
}

// Pairs every scenario with both drivers, giving 46 cases from 23 rows.
class CreditAssessment : public ::testing::TestWithParam<std::tuple<Scenario, bool>> {};

TEST_P(CreditAssessment, HoldsAtTheBoundary) {
  const auto& [row, odbc] = GetParam();
  ErpModule erp(odbc);
  // A creation failure other than a missing driver has already been recorded by the constructor,
  // so the test still fails although it stops here.
  if (!erp.ready()) GTEST_SKIP() << erp.skipReason();
  // Must come before possuiLimite, which looks up the customer's limit type as well as the credit
  // figures.
  row.prepare(erp);
  EXPECT_EQ(erp.possuiLimite(dec(row.valor), row.cliente, row.categoria), row.possuiLimite);
}

INSTANTIATE_TEST_SUITE_P(Erp, CreditAssessment,
                         ::testing::Combine(::testing::ValuesIn(scenarios()), ::testing::Bool()),
                         [](const auto& param) {
                           // The driver suffix keeps names unique, as each scenario runs twice.
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "_odbc" : "_sqlite");
                         });

// Ten thousand items of 0.10 make exactly 1000, the credit available: the
// order passes, and one cent more is refused (summed in binary floating
// point, the 1000 would already be 1000.0000000001588 and refused).
TEST(CreditMoney, ManySmallItemsSumExactlyToTheLimit) {
  ErpModule erp(false);
  ASSERT_TRUE(erp.ready());
  creditoDisponivel1000(erp);
  common::Decimal total;
  // Adds the items one by one, as a running order total would; a single multiplication would not
  // expose accumulated rounding.
  for (int i = 0; i < 10000; ++i) total += dec("0.10");
  EXPECT_TRUE(erp.possuiLimite(total, 1006, 3));
  // The same fixture can assess again because possuiLimite rebuilds the order header each time.
  EXPECT_FALSE(erp.possuiLimite(total + dec("0.01"), 1006, 3));
}

TEST(CreditChecks, PerOrderCheckWithoutACreditQueryHasNoLimit) {
  ErpModule erp(false);
  ASSERT_TRUE(erp.ready());
  // No credit query has run on this object, so there is no limit to exceed and even a million
  // passes.
  EXPECT_FALSE(erp.credito().UltrapassouLimitePedido(dec("1000000")));
}

TEST(CreditChecks, ChecksReadTheLimitsOfTheLastCreditQuery) {
  ErpModule erp(false);
  ASSERT_TRUE(erp.ready());
  // Fills the order data that pedidoCredito() returns below.
  erp.cabecalho(1011);
  AvaliacaoCredito& m = erp.credito();
  // Called for its query as much as its result: it loads the limits of 1011 that the next checks
  // read. It judges only the available credit, so 800.01 passes here although it is over the order
  // limit of 800.
  EXPECT_FALSE(m.UltrapassouLimiteCredito(erp.pedidoCredito(), dec("800.01"), "3"));
  EXPECT_FALSE(m.UltrapassouLimitePedido(dec("800")));
  EXPECT_TRUE(m.UltrapassouLimitePedido(dec("800.01")));
  EXPECT_EQ(m.Q_Credito_Cliente().fieldByName("valor_limite_pedido_rede").asDecimal(), dec("800"));
}

}  // namespace
}  // namespace trelvo::integration
