// The order reference lookups on the embedded ERP through both drivers:
// answers, refusals with their exact messages and the neutral values; and
// the statements of the lookups and the credit assessment.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/statement.h"
#include "integration/credit_fixture.h"
#include "integration/credito_statements.h"
#include "integration/statements.h"

namespace trelvo::integration {
namespace {

using test::ErpModule;

// The message of the failure `f` raises, or "" when it raises none.
template <typename F>
std::string falha(F&& f) {
  // Only std::exception is caught, so a failure of another type leaves the helper and fails the
  // test. A failure with an empty message would look the same as none.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Each test runs twice, with the parameter false for the native SQLite connection and true for
// ODBC. SetUp builds a new ErpModule for each run, and m() reaches the lookups through it.
class Lookups : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    erp_ = std::make_unique<ErpModule>(GetParam());
    // Skipping in SetUp keeps the test body from running, so m() is not used on a module that did
    // not become ready.
    if (!erp_->ready()) GTEST_SKIP() << erp_->skipReason();
  }
  ConsultasPedido& m() { return erp_->consultas(); }
  std::unique_ptr<ErpModule> erp_;
};

// The code is matched as text: "2 " and " 999" are refused, though as numbers they would equal
// known codes. The result is the condition's sequence and not its code, as "10" giving 4 shows.
TEST_P(Lookups, PaymentConditionByItsCode) {
  EXPECT_EQ(m().SeqCondicaoPagamento("2"), 2);
  EXPECT_EQ(m().SeqCondicaoPagamento("10"), 4);
  EXPECT_EQ(m().SeqCondicaoPagamento("999"), 5);  // the lookup itself refuses nothing
  for (const char* unknown : {"77", " 999", "2 ", ""}) {
    EXPECT_EQ(falha([&] { m().SeqCondicaoPagamento(unknown); }),
              "Condição pagamento não encontrada")
        << "'" << unknown << "'";
  }
}

TEST_P(Lookups, Condition999IsRefusedOnlyAsExactlyThoseCharacters) {
  EXPECT_EQ(falha([&] { m().verificaCondicao999("999"); }),
            "Não é possível criar o pedido para a condição de pagamento 999");
  // Near misses pass without a failure, even "099" and the empty text, so this check does not
  // stand in for the lookup that refuses unknown codes.
  for (const char* other : {" 999", "999 ", "9999", "099", "2", ""}) {
    EXPECT_EQ(falha([&] { m().verificaCondicao999(other); }), "") << "'" << other << "'";
  }
}

// regiaoVenda leaves tbCliente on the customer it was last asked for, so each look at a field has
// to follow its own call. An unknown customer gives 0 and leaves the set open but empty.
TEST_P(Lookups, SalesRegionOrZeroAndTbClienteLeftOpenForTheCustomer) {
  EXPECT_EQ(m().regiaoVenda("1011"), 4);
  EXPECT_EQ(m().tbCliente().fieldByName("TIPO_LIMITE_PEDIDO").asText(), "P");
  EXPECT_EQ(m().regiaoVenda("1005"), 3);
  EXPECT_EQ(m().tbCliente().fieldByName("TIPO_LIMITE_PEDIDO").asText(), "D");
  EXPECT_EQ(m().regiaoVenda("99999"), 0);
  EXPECT_TRUE(m().tbCliente().isOpen());
  EXPECT_TRUE(m().tbCliente().isEmpty());
  // A customer without a region also gives 0, so the result alone does not tell this case from an
  // unknown customer.
  erp_->dir().execSql(
      "UPDATE VELMORA_FIN_CLIENTE SET SEQUENCIAL_REGIAO_VENDA = NULL WHERE CODIGO_CLIENTE = 1001");
  EXPECT_EQ(m().regiaoVenda("1001"), 0);
}

// The second argument is the customer's own number for the place and the result is another key:
// place "1" of customer 1011 is 4. A customer without that place and an unknown customer both give
// nullopt.
TEST_P(Lookups, DeliveryPlaceOrNothing) {
  EXPECT_EQ(m().localEntrega("1001", "2"), std::optional<std::int64_t>{2});
  EXPECT_EQ(m().localEntrega("1011", "1"), std::optional<std::int64_t>{4});
  EXPECT_EQ(m().localEntrega("1001", "9"), std::nullopt);
  EXPECT_EQ(m().localEntrega("1005", "1"), std::nullopt);
  EXPECT_EQ(m().localEntrega("99999", "1"), std::nullopt);
}

// The text is turned into a number before the search, which gives two kinds of failure. "101,5"
// converts but matches no product, while "10a" and "101.0" fail in the conversion with a message
// that quotes the text.
TEST_P(Lookups, ProductByItsCodeAsANumber) {
  EXPECT_EQ(m().SeqProduto("101"), 2);
  EXPECT_EQ(m().SeqProduto(" 104 "), 5);
  EXPECT_EQ(m().SeqProduto("101,0"), 2);  // the regional decimal mark
  EXPECT_EQ(falha([&] { m().SeqProduto("999"); }), "Produto não encontrado");
  EXPECT_EQ(falha([&] { m().SeqProduto("101,5"); }), "Produto não encontrado");
  EXPECT_EQ(falha([&] { m().SeqProduto("10a"); }), "'10a' is not a valid floating point value");
  EXPECT_EQ(falha([&] { m().SeqProduto("101.0"); }), "'101.0' is not a valid floating point value");
}

// A successful check leaves its one row in tbValidaEspecieCobranca. Text such as "abc" gets the
// same message as an unknown number, not a conversion error as in SeqProduto.
TEST_P(Lookups, BillingTypeMustExist) {
  EXPECT_EQ(falha([&] { m().validaEspecieCobranca("2"); }), "");
  EXPECT_EQ(m().tbValidaEspecieCobranca().recordCount(), 1u);
  for (const char* unknown : {"99", "", "abc"}) {
    EXPECT_EQ(falha([&] { m().validaEspecieCobranca(unknown); }),
              "Espécie de cobrança não encontrada")
        << "'" << unknown << "'";
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, Lookups, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "odbc" : "sqlite"; });

// Ties a statement to the parameter names bound for it. The list is kept by hand, so a change to
// what a lookup binds has to be repeated in its row.
struct StatementRow {
  const char* label;
  const db::Statement* statement;
  std::vector<std::string> bound;  // what the code binds
};

// The table is built on the first call and kept. Its rows hold the addresses of the module's
// statements, which the listing check compares.
const std::vector<StatementRow>& statementRows() {
  static const std::vector<StatementRow> rows{
      {"QCreditoCliente",
       &kQCreditoCliente,
       {kDataEntregaParam, kSequencialCondicaoPagamentoParam, kCreditoCodigoEmpresaParam,
        kSequencialCategoriaPedidoParam, kCreditoSequencialPedidoParam, kCodigoClienteParam}},
      {"QCategoria", &kQCategoria, {kSequencialCategoriaPedidoParam}},
      {"QPedidosDia",
       &kQPedidosDia,
       {kPCodigoClienteParam, kPSequencialPedidoParam, kPDataEmissaoParam, kLimiteRedeParam}},
      {"TbCliente", &kTbCliente, {kCodigoClienteParam}},
      {"TbLocalEntrega", &kTbLocalEntrega, {kCodigoClienteParam, kLocalClienteParam}},
      {"TbValidaEspecieCobranca", &kTbValidaEspecieCobranca, {kIdEspecieCobrancaParam}},
      {"SeqCondicaoPagamento", &kSeqCondicaoPagamento, {kCodigoCondicaoPagamentoParam}},
      {"SeqProduto", &kSeqProduto, {kCodigoProdutoParam}},
  };
  return rows;
}

class CreditStatement : public ::testing::TestWithParam<StatementRow> {};

TEST_P(CreditStatement, BothTextsNameWhatTheCodeBindsAndItIsListed) {
  const StatementRow& row = GetParam();
  // An empty result means that the statement and the bound names agree; otherwise the returned
  // text shows up in the test's failure.
  EXPECT_EQ(db::checkStatementBinding(*row.statement, row.bound), "");
  bool listed = false;
  // The comparison is by address, so a copy with the same text would not count as listed.
  for (const db::Statement* s : moduleStatements()) listed |= s == row.statement;
  EXPECT_TRUE(listed);
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(All, CreditStatement, ::testing::ValuesIn(statementRows()),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace trelvo::integration
