// The pure decisions of the order intake, as tables: no database.

#include "integration/pedido_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/decimal.h"
#include "integration/credito_rules.h"

namespace trelvo::integration {
namespace {

using common::Decimal;

// Feeds literal rows to the decision functions of the order intake and compares their answers.
// Most suites follow one pattern: a row struct, an empty parameterized fixture, one TEST_P that
// makes the calls, and a table whose `name` field labels each case. Amounts are written as text
// and parsed here with a point as the separator, so they compare as exact decimals and not as
// binary floating point. The item totals are the one part with state: quantities and values are
// added in sequence to a TotaisItens, then its sums and flags are read.
Decimal dec(const std::string& text) {
  return Decimal::parse(text, '.');
}

// Works for every row struct that has a `name`. GoogleTest accepts only letters, digits and
// underscores in these names and needs them unique within a suite, so a new row must keep to that.
template <typename Row>
std::string rowName(const ::testing::TestParamInfo<Row>& row) {
  return row.param.name;
}

// `padrao` is a double so that a fraction can be tried: 2.5 becomes "2,5" with a comma, while 2
// becomes "2" with no decimals.
struct FreteRow {
  const char* name;
  double padrao;
  const char* tipoFrete;
};

class FreightCode : public ::testing::TestWithParam<FreteRow> {};

TEST_P(FreightCode, ZeroAndOneAreLettersAnyOtherNumberStaysANumber) {
  EXPECT_EQ(tipoFrete(GetParam().padrao), GetParam().tipoFrete);
}

INSTANTIATE_TEST_SUITE_P(Defaults, FreightCode,
                         ::testing::Values(FreteRow{"ZeroIsCif", 0, "C"},
                                           FreteRow{"OneIsFob", 1, "F"},
                                           FreteRow{"TwoStaysTwo", 2, "2"},
                                           FreteRow{"NineStaysNine", 9, "9"},
                                           FreteRow{"FractionInRegionalForm", 2.5, "2,5"},
                                           FreteRow{"Negative", -1, "-1"}),
                         rowName<FreteRow>);

// The two expected answers are separate because paying by card does not imply a link: CT with
// route 0 or 2 is still a card payment but asks for none.
struct CartaoRow {
  const char* name;
  const char* tipo;
  std::int64_t tipoIntegracaoApi;
  bool pagoComCartao;
  bool pedeLink;
};

class CardDecision : public ::testing::TestWithParam<CartaoRow> {};

// The type is neither trimmed nor folded to one case: "CT " and "ct" count as no card even with
// route 1.
TEST_P(CardDecision, OnlyExactlyCtRoutedToTheGatewayAsksForALink) {
  const CartaoRow& row = GetParam();
  EXPECT_EQ(pagoComCartao(row.tipo), row.pagoComCartao);
  EXPECT_EQ(pedeLinkCartao(row.tipo, row.tipoIntegracaoApi), row.pedeLink);
}

INSTANTIATE_TEST_SUITE_P(BillingTypes, CardDecision,
                         ::testing::Values(CartaoRow{"CardThroughTheGateway", "CT", 1, true, true},
                                           CartaoRow{"CardNotRouted", "CT", 0, true, false},
                                           CartaoRow{"CardOtherRoute", "CT", 2, true, false},
                                           CartaoRow{"LowerCaseIsNoCard", "ct", 1, false, false},
                                           CartaoRow{"TrailingBlankIsNoCard", "CT ", 1, false,
                                                     false},
                                           CartaoRow{"Boleto", "BL", 1, false, false},
                                           CartaoRow{"NoType", "", 1, false, false}),
                         rowName<CartaoRow>);

// Shared by the three suites below that put a yes or no question to a text; `sim` is the expected
// answer.
struct TextoRow {
  const char* name;
  const char* texto;
  bool sim;
};

class InactiveCustomer : public ::testing::TestWithParam<TextoRow> {};

// An empty status or "inativo" in lower case does not count as inactive.
TEST_P(InactiveCustomer, OnlyTheWordInativoBlocks) {
  EXPECT_EQ(clienteInativo(GetParam().texto), GetParam().sim);
}

INSTANTIATE_TEST_SUITE_P(Statuses, InactiveCustomer,
                         ::testing::Values(TextoRow{"Inativo", "INATIVO", true},
                                           TextoRow{"Ativo", "ATIVO", false},
                                           TextoRow{"LowerCase", "inativo", false},
                                           TextoRow{"Empty", "", false}),
                         rowName<TextoRow>);

class RefusedCondition : public ::testing::TestWithParam<TextoRow> {};

// The code is compared as text, not as a number: " 999" and "0999" would both convert to 999, yet
// neither is refused.
TEST_P(RefusedCondition, OnlyExactly999) {
  EXPECT_EQ(condicaoRecusada(GetParam().texto), GetParam().sim);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RefusedCondition,
    ::testing::Values(TextoRow{"Exactly", "999", true}, TextoRow{"LeadingBlank", " 999", false},
                      TextoRow{"Longer", "9999", false}, TextoRow{"LeadingZero", "0999", false},
                      TextoRow{"Other", "2", false}, TextoRow{"Empty", "", false}),
    rowName<TextoRow>);

class DailyLimitType : public ::testing::TestWithParam<TextoRow> {};

// Other values fall back to the per-order limit. The HTTP credit tests show the effect: with 'd',
// customer 1005 may order 250 + 250 against its own limit of 500.
TEST_P(DailyLimitType, OnlyExactlyDSelectsTheDailyLimit) {
  EXPECT_EQ(limiteDiario(GetParam().texto), GetParam().sim);
}

INSTANTIATE_TEST_SUITE_P(Types, DailyLimitType,
                         ::testing::Values(TextoRow{"Daily", "D", true},
                                           TextoRow{"LowerCaseIsPerOrder", "d", false},
                                           TextoRow{"PerOrder", "P", false},
                                           TextoRow{"EmptyIsPerOrder", "", false},
                                           TextoRow{"BlankAfter", "D ", false}),
                         rowName<TextoRow>);

struct PadraoRow {
  const char* name;
  const char* permitePadrao;
  std::int64_t padrao;
};

class BillingTypeDefault : public ::testing::TestWithParam<PadraoRow> {};

// Empty text has to be handled apart from the conversion, since text that is no number throws, as
// the next test shows.
TEST_P(BillingTypeDefault, EmptyIsZeroAndANumberIsItself) {
  EXPECT_EQ(padraoEspecieCliente(GetParam().permitePadrao), GetParam().padrao);
}

INSTANTIATE_TEST_SUITE_P(Flags, BillingTypeDefault,
                         ::testing::Values(PadraoRow{"Empty", "", 0}, PadraoRow{"One", "1", 1},
                                           PadraoRow{"Zero", "0", 0}),
                         rowName<PadraoRow>);

// Any standard exception satisfies this; the exact type is not part of the rule.
TEST(BillingTypeDefaultText, FailsItsConversionWhenNoNumber) {
  EXPECT_THROW(padraoEspecieCliente("S"), std::exception);
}

struct ValorRow {
  const char* name;
  const char* preco;
  const char* quantidade;
  const char* unidade;
  const char* peso;
  const char* valor;
};

class ItemValue : public ::testing::TestWithParam<ValorRow> {};

// With unit U the value is price x quantity x weight: 10.5 x 2 x 1.2 = 25.2. A weight of zero
// therefore makes the value 0 and does not fall back to 21. With other units the weight is
// ignored, so 3.33 x 3 KG stays 9.99 whatever the 9 says.
TEST_P(ItemValue, ByNetWeightOnlyForItemsSoldByTheUnit) {
  const ValorRow& r = GetParam();
  EXPECT_EQ(valorDoItem(dec(r.preco), dec(r.quantidade), r.unidade, dec(r.peso)), dec(r.valor));
}

INSTANTIATE_TEST_SUITE_P(
    Items, ItemValue,
    ::testing::Values(ValorRow{"ByTheUnitWeighed", "10.5", "2", "U", "1.2", "25.2"},
                      ValorRow{"ByTheUnitWithoutWeight", "10.5", "2", "U", "0", "0"},
                      ValorRow{"NoUnitIgnoresTheWeight", "10.5", "2", "", "1.2", "21"},
                      ValorRow{"LowerCaseUnitIsNotByTheUnit", "10.5", "2", "u", "1.2", "21"},
                      ValorRow{"Kilograms", "3.33", "3", "KG", "9", "9.99"}),
    rowName<ValorRow>);

// `numItem` counts the accepted quantities and `semCotas` is true when there are none.
// `substituiValor` is expected only where a negative quantity occurs; a zero is left out of the
// count without setting it.
struct CotaRow {
  const char* name;
  std::vector<const char*> quantidades;
  int numItem;
  bool semCotas;
  bool substituiValor;
};

class ItemQuotas : public ::testing::TestWithParam<CotaRow> {};

// Each row starts from a fresh TotaisItens, because the flags depend on all the quantities counted
// so far.
TEST_P(ItemQuotas, OnlyPositiveQuantitiesAreAccepted) {
  const CotaRow& row = GetParam();
  TotaisItens totais;
  for (const char* q : row.quantidades) totais.contar(dec(q));
  EXPECT_EQ(totais.numItem, row.numItem);
  EXPECT_EQ(totais.semCotas(), row.semCotas);
  EXPECT_EQ(totais.substituiValor(), row.substituiValor);
}

INSTANTIATE_TEST_SUITE_P(
    Quantities, ItemQuotas,
    ::testing::Values(CotaRow{"OneItem", {"5"}, 1, false, false},
                      CotaRow{"NoElements", {}, 0, true, false},
                      CotaRow{"AllZero", {"0", "0"}, 0, true, false},
                      CotaRow{"ZeroAndThreeKeepTheValue", {"0", "3"}, 1, false, false},
                      CotaRow{"NegativeReplacesTheValue", {"-2", "3"}, 1, false, true},
                      CotaRow{"OnlyNegative", {"-1"}, 0, true, true},
                      CotaRow{"Fractions", {"0.5", "1.25"}, 2, false, false}),
    rowName<CotaRow>);

// contar() adds no value itself; the caller passes the value to somarValor() once the quantity is
// accepted. Quantities 2, -2 and 1 give an accepted sum of 2 + 1 = 3, while the original sum keeps
// the refused one: 2 - 2 + 1 = 1. The value is 25.2 + 0.01 = 25.21.
TEST(ItemTotals, TheRunningValueSumsTheAcceptedItems) {
  TotaisItens totais;
  ASSERT_TRUE(totais.contar(dec("2")));
  totais.somarValor(dec("25.2"));
  ASSERT_FALSE(totais.contar(dec("-2")));
  ASSERT_TRUE(totais.contar(dec("1")));
  totais.somarValor(dec("0.01"));
  EXPECT_EQ(totais.valorTotalItem, dec("25.21"));
  EXPECT_EQ(totais.qtdTotalItem, dec("3"));
  EXPECT_EQ(totais.qtdTotalItemOriginal, dec("1"));
}

// The HTTP and driver tests expect this same wording in the answer to the caller. An empty
// identifier is not left out, so two blanks remain before the dash.
TEST(OrderFailureText, PrefixIdentifierAndReason) {
  EXPECT_EQ(mensagemFalhaPedido("TRV-1", "Produto não encontrado"),
            "Falha ao inserir o pedido TRV-1 - Produto não encontrado");
  EXPECT_EQ(mensagemFalhaPedido("", "x"), "Falha ao inserir o pedido  - x");
}

}  // namespace
}  // namespace trelvo::integration
