// What the credit assessment and the lookups send on an Oracle connection:
// the ERP contract's texts, with their named parameters as ODBC markers,
// recorded by a stand-in for the driver that answers every select with one
// row holding the columns the code reads.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "integration/consultas_pedido.h"
#include "integration/credito.h"
#include "integration/erp_workdir.h"
#include "integration/recording_oracle.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {
namespace {

using test::ErpWorkDir;
using test::positional;

// One row holding every column the code reads: 1, and "D" for the kind of
// limit (the daily one).
std::vector<test::OracleAnswer> answerRow() {
  // TIPO_LIMITE_PEDIDO has to stay the last column, because the row is filled with ones and only
  // its final value is then replaced by text. A column added for a new lookup belongs above it.
  std::vector<db::FieldDef> columns{{"valor_disponivel", db::FieldCategory::Decimal},
                                    {"bloqueio_limite_cliente", db::FieldCategory::SmallInt},
                                    {"valor_limite_pedido", db::FieldCategory::Decimal},
                                    {"valor_limite_pedido_rede", db::FieldCategory::Decimal},
                                    {"BLOQUEIO_POR_LIMITE", db::FieldCategory::SmallInt},
                                    {"VALOR_TOTAL", db::FieldCategory::Decimal},
                                    {"sequencial_condicao_pagamento", db::FieldCategory::LargeInt},
                                    {"sequencial_produto", db::FieldCategory::LargeInt},
                                    {"sequencial_regiao_venda", db::FieldCategory::LargeInt},
                                    {"sequencial_local_entrega", db::FieldCategory::LargeInt},
                                    {"ID_ESPECIE_COBRANCA", db::FieldCategory::LargeInt},
                                    {"TIPO_LIMITE_PEDIDO", db::FieldCategory::Text}};
  std::vector<db::Value> row(columns.size(), db::Value{std::int64_t{1}});
  row.back() = std::string("D");
  return {{"", std::move(columns), {std::move(row)}}};
}

// The comparison is on the whole text, so every blank and comma counts. The inner select gathers
// the customer's figures and the outer one derives valor_disponivel as credit plus category
// tolerance, less financial debt and pending orders: 1200 of credit, no tolerance and 200 of debt
// leave 1000. The tolerance is a percentage of the credit, so 10 on 1000 adds 100. A missing
// category or tolerance counts as 0, and so does a headquarters without an order limit.
constexpr const char* kCredito =
    "SELECT /*PRG#270*/ X.* ,(NVL(X.valor_debito_financeiro,0) + "
    "NVL(X.valor_debito_pedidos_pendentes,0)) valor_debito_total ,(NVL(X.valor_credito_total,0) + "
    "valor_tolerancia_Ctg - NVL(X.valor_debito_financeiro,0) - "
    "NVL(X.valor_debito_pedidos_pendentes,0)) valor_disponivel ,(NVL(X.valor_credito_total,0) + "
    "valor_tolerancia_Ctg - NVL(X.valor_debito_financeiro,0) - NVL(X.valor_debito_ped_exibicao,0)) "
    "valor_disponivel_exibicao , "
    "substr(velmora_ven.pkg_pedido.vencimento_titulos(:data_entrega,:sequencial_condicao_pagamento,"
    " :codigo_empresa),1,100) vencimentos , ' ' observacao_atualizacao , 1 SITUACAO_ATUALIZACAO "
    "FROM( SELECT "
    "TRIM(UPPER(REPLACE(REPLACE(REPLACE(C.inscricao_estadual,'.',''),'-',''),'/',''))) "
    "inscricao_estadual , C.uf , C.tipo_pessoa , S.descricao descricao_situacao , "
    "C.bloqueio_limite bloqueio_limite_cliente , nvl(C.limite_pedido,0) valor_limite_pedido , "
    "(nvl(velmora_fin.pkg_cliente.limite_credito(C.codigo_cliente),0) * nvl((select tolerancia/100 "
    "from velmora_ven.categoria_pedido where sequencial_categoria_pedido = "
    ":sequencial_categoria_pedido),0)) valor_tolerancia_Ctg , nvl( (SELECT matriz.limite_pedido "
    "FROM velmora_fin.cliente filial, velmora_fin.cliente matriz WHERE filial.codigo_cliente = "
    "C.codigo_cliente AND filial.cgc_matriz = matriz.cgc(+)),0) valor_limite_pedido_rede , "
    "velmora_fin.pkg_cliente.limite_credito(C.codigo_cliente) valor_credito_total , "
    "velmora_fin.pkg_cliente.valor_debito(C.codigo_cliente) valor_debito_financeiro , "
    "velmora_fin.pkg_cliente.pedidos_pendentes(C.codigo_cliente,0, :Sequencial_Pedido) "
    "valor_debito_pedidos_pendentes , "
    "velmora_fin.pkg_cliente.pedidos_pendentes(C.codigo_cliente,0,0) valor_debito_ped_exibicao "
    "FROM VELMORA_FIN.CLIENTE C , VELMORA_FIN.SITUACAO_CLIENTE S WHERE C.CODIGO_CLIENTE = "
    ":CODIGO_CLIENTE AND C.SEQUENCIAL_SITUACAO_CLIENTE = S.SEQUENCIAL_SITUACAO_CLIENTE(+) )X";

constexpr const char* kCategoria =
    "select /*prg#270*/ bloqueio_por_limite , necessita_aprovacao , sub_operacao , "
    "gerar_nota_remessa , informar_qtde_aux_mov_estoque from velmora_ven.categoria_pedido where "
    "sequencial_categoria_pedido = :sequencial_categoria_pedido";

// Value of one order line, rounded to cents before any summing. A shipped line (expedido = 1)
// prefers the recorded weight or shipped quantity and falls back to the ordered quantity when that
// is null or zero; an unshipped one uses the ordered quantity. Type 'U' with a product measured in
// KG multiplies by the net weight, so 2 units of 1.2 kg at 50 give 120. It is a macro so that both
// halves of the day query can join it as a literal, and it ends in "and" for them to add their
// conditions.
#define TRELVO_LINHA_DIA                                                                           \
  "select round(nvl(decode(it.expedido, 1, decode(it.tipo_unidade_medida, 'U', "                   \
  "decode(nvl(pr.codigo_unidade_peso, pr.codigo_unidade_medida), 'KG', "                           \
  "(decode(nvl(it.quantidade_peso, 0), 0, (it.quantidade * pr.peso_liquido), it.quantidade_peso) " \
  "* it.valor_unitario), (decode(nvl(it.quantidade_expedido, 0), 0, it.quantidade, "               \
  "nvl(it.quantidade_expedido, 0)) * it.valor_unitario)), (decode(nvl(it.quantidade_peso, 0), 0, " \
  "it.quantidade, nvl(it.quantidade_peso, 0)) * it.valor_unitario)), "                             \
  "decode(it.tipo_unidade_medida, 'U', decode(nvl(pr.codigo_unidade_peso, "                        \
  "pr.codigo_unidade_medida), 'KG', (it.quantidade * pr.peso_liquido * it.valor_unitario), "       \
  "(it.quantidade * it.valor_unitario)), (nvl(it.quantidade, 0) * it.valor_unitario))), 0), 2) "   \
  "valor_total from velmora_ven.pedido p, velmora_ven.item_pedido it, velmora_ven.produto pr "     \
  "where it.sequencial_pedido = p.sequencial_pedido and pr.sequencial_produto = "                  \
  "it.sequencial_produto and "

// The network limit picks which half yields rows: at 0 or null only the customer's own orders,
// above 0 those of the headquarters and all its branches. A negative limit matches neither half
// and the total is 0. Both halves leave out the order being assessed and cancelled ones. Only the
// parameter is truncated, so an order matches when its stored date has no time of day. The
// headquarters is dropped from the branch list and added by the inner union.
constexpr const char* kPedidosDia =
    "select nvl(sum(x.valor_total),0) valor_total from (" TRELVO_LINHA_DIA
    "p.codigo_cliente = :p_codigo_cliente and p.sequencial_pedido <> :p_sequencial_pedido and "
    "p.data_emissao = trunc(:p_data_emissao) and p.situacao <> 'C' and nvl(:limite_rede,0) = 0 "
    "union all " TRELVO_LINHA_DIA
    "p.sequencial_pedido <> :p_sequencial_pedido and p.data_emissao = trunc(:p_data_emissao) and "
    "p.situacao <> 'C' and p.codigo_cliente in ( select distinct filiais.codigo_cliente from "
    "velmora_fin.cliente cliente, velmora_fin.cliente filiais where filiais.cgc_matriz = "
    "cliente.cgc_matriz and filiais.cgc <> cliente.cgc_matriz and cliente.codigo_cliente = "
    ":p_codigo_cliente union all select distinct matriz.codigo_cliente from velmora_fin.cliente "
    "matriz, velmora_fin.cliente cliente where matriz.cgc = cliente.cgc_matriz and "
    "cliente.codigo_cliente = :p_codigo_cliente ) and nvl(:limite_rede,0) > 0 ) x";
#undef TRELVO_LINHA_DIA

// Runs the module on pools whose driver is the recorder, so each test can compare sent_ with the
// expected texts in the order they were sent.
class CreditOracleTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder has to be in the pools before the module is created, since the module gets its
    // connections from them.
    test::recordOracle(pools_, sent_, answerRow());
    dir_.writeConfig();
    module_ = std::make_unique<TTIntegracao>(ModuleOptions{db::kDefaultConfigPath, &pools_, {}});
    // Drops whatever creating the module sent, leaving only the test's own statements.
    sent_.clear();
  }

  ErpWorkDir dir_;
  // Declared before the pools and the module, so the list still exists while they are torn down
  // and may be recording into it.
  std::vector<std::string> sent_;
  SessionPools pools_;
  std::unique_ptr<TTIntegracao> module_;
};

TEST_F(CreditOracleTexts, AssessmentSendsTheCreditCategoryAndDayQueries) {
  TTIntegracao::CallScope call(*module_);
  ConsultasPedido consultas(module_->conexao());
  AvaliacaoCredito credito(module_->conexao());
  // Answers "D": the daily limit.
  const std::string tipoLimite = consultas.cliente("1005").tipoLimitePedido;
  // The customer lookup above sends a select of its own, which is not part of the assessment's
  // sequence.
  sent_.clear();
  // Every figure in the answer is 1, so a value of 1 passes at each step: it equals the available
  // credit of 1, and the daily balance is 1 - 1 = 0, which counts as no limit. A refusal at an
  // earlier step could end the assessment before the day query.
  EXPECT_TRUE(credito.possuiLimiteDeCredito(PedidoCredito{}, tipoLimite, common::Decimal(1), "1005",
                                            "3", "9000", common::DateTime{2024, 6, 3}));
  // The order matters as well as the texts. The day query is there because the limit type is the
  // capital "D"; other types are held to the limit per order.
  EXPECT_EQ(sent_, (std::vector<std::string>{positional(kCredito), positional(kCategoria),
                                             positional(kPedidosDia)}));
}

TEST_F(CreditOracleTexts, LookupsSendTheContractTexts) {
  TTIntegracao::CallScope call(*module_);
  ConsultasPedido consultas(module_->conexao());
  consultas.validaEspecieCobranca("2");
  EXPECT_EQ(consultas.SeqCondicaoPagamento("2"), 1);
  EXPECT_EQ(consultas.regiaoVenda("1001"), 1);
  // The delivery place is optional, unlike the other results here, so the expected 1 is wrapped to
  // compare with a found value.
  EXPECT_EQ(consultas.localEntrega("1001", "1"), std::optional<std::int64_t>{1});
  EXPECT_EQ(consultas.SeqProduto("101"), 1);
  // Some of these texts end in a blank after the last parameter; it is part of what is compared
  // and must not be trimmed.
  EXPECT_EQ(sent_,
            (std::vector<std::string>{
                positional("SELECT E.ID_ESPECIE_COBRANCA FROM VELMORA_FIN.ESPECIE_COBRANCA E "
                           "WHERE E.ID_ESPECIE_COBRANCA = :ID_ESPECIE_COBRANCA"),
                positional("select sequencial_condicao_pagamento from "
                           "velmora_ven.condicao_pagamento where codigo_condicao_pagamento = "
                           ":codigo_condicao_pagamento "),
                positional("select c.sequencial_regiao_venda , TIPO_LIMITE_PEDIDO from "
                           "velmora_fin.cliente c where c.codigo_cliente = :codigo_cliente"),
                positional("select l.sequencial_local_entrega from velmora_fin.local_entrega l "
                           "where l.codigo_cliente = :codigo_cliente and l.codigo_local = "
                           ":local_cliente"),
                positional("select sequencial_produto from velmora_ven.produto where "
                           "codigo_produto = :codigo_produto ")}));
}

}  // namespace
}  // namespace trelvo::integration
