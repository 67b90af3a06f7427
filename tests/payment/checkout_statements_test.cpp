// Every checkout statement names the same parameters in both dialect texts,
// the code binds exactly those, and it is in the payment code's list.

#include "payment/checkout_statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payment/statements.h"

namespace trelvo::payment {
namespace {

struct StatementRow {
  const char* label;
  const db::Statement* statement;
  std::vector<std::string> bound;
};

const std::vector<std::string> kLinkBlock{
    "ID_LINK",  "URL_LINK", "SITUACAO",    "CARTAO_SITUACAO",      "SEQUENCIAL_PEDIDO",
    "OPERACAO", "DATA",     "DATA_EVENTO", "VIGENCIA_AUTORIZACAO", "STATUS",
    "VALOR"};

class CheckoutStatement : public ::testing::TestWithParam<StatementRow> {};

TEST_P(CheckoutStatement, BothTextsNameWhatTheCodeBindsAndItIsListed) {
  const StatementRow& row = GetParam();
  EXPECT_EQ(db::checkStatementBinding(*row.statement, row.bound), "");
  bool listed = false;
  for (const db::Statement* s : paymentStatements()) listed |= s == row.statement;
  EXPECT_TRUE(listed);
}

INSTANTIATE_TEST_SUITE_P(
    All, CheckoutStatement,
    ::testing::Values(
        StatementRow{"TPedido", &kTPedido, {"SEQUENCIAL_PEDIDO"}},
        StatementRow{"Surcharge", &kAtualizaPercPreAutorizacao, {"p_sequencial_pedido"}},
        StatementRow{"Validity", &kValidaDataVigenciaLink, {"p_sequencial_pedido"}},
        StatementRow{"LinkBlock", &kBlocoRetornoLink, kLinkBlock},
        StatementRow{"LinkDeletionBlock", &kBlocoRetornoLinkExclusao, kLinkBlock},
        StatementRow{"PaymentByLinkBlock",
                     &kBlocoPagamentoIDLink,
                     {"ORDER_NUMBER_LINK", "SITUACAO", "CARTAO_SITUACAO", "DATA_ALTERACAO",
                      "SEQUENCIAL_PEDIDO", "OPERACAO", "DATA", "DATA_EVENTO",
                      "VIGENCIA_AUTORIZACAO", "VALOR", "STATUS", "URL_LINK"}},
        StatementRow{"PaymentByOrderNumberBlock",
                     &kBlocoPagamentoOrderNumber,
                     {"CARTAO_SITUACAO", "SEQUENCIAL_PEDIDO", "OPERACAO", "DATA", "DATA_EVENTO",
                      "VIGENCIA_AUTORIZACAO", "VALOR", "STATUS", "BANDEIRA", "CODIGO_AUTORIZACAO"}},
        StatementRow{"CaptureBlock",
                     &kBlocoCapturaTransacao,
                     {"CARTAO_SITUACAO", "SEQUENCIAL_PEDIDO", "OPERACAO", "DATA", "DATA_EVENTO",
                      "VALOR", "STATUS"}}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(CheckoutBlocks, OracleBlocksAreOneAnonymousBlock) {
  for (const db::Statement* s :
       {&kBlocoRetornoLink, &kBlocoRetornoLinkExclusao, &kBlocoPagamentoIDLink,
        &kBlocoPagamentoOrderNumber, &kBlocoCapturaTransacao}) {
    const std::string oracle = s->oracle;
    EXPECT_EQ(oracle.rfind("BEGIN\n", 0), 0u) << s->name;
    EXPECT_EQ(oracle.substr(oracle.size() - 4), "END;") << s->name;
  }
  EXPECT_NE(std::string(kBlocoRetornoLink.oracle).find("INSERIR_NOTIFICACAO_LINK_PGTO"),
            std::string::npos);
  EXPECT_EQ(std::string(kBlocoRetornoLinkExclusao.oracle).find("INSERIR_NOTIFICACAO"),
            std::string::npos);
}

}  // namespace
}  // namespace trelvo::payment
