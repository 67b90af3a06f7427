// The order intake over HTTP on an embedded ERP: what a new order stores,
// the log lines and document, a repeated order, the ship-to customer, the
// net-weight and VALOR rules, and a session that posts many orders.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/log_document.h"
#include "integration/pedido_fixture.h"

namespace trelvo::integration {
namespace {

using rest::Json;
using namespace test;

constexpr char kFalha[] = "Falha ao inserir o pedido TRV-PED-1 - ";

class PedidoStored : public PedidoHttp {
 protected:
  // A column of the item of product `produto` of order TRV-PED-1.
  std::string itemCol(const std::string& column, const std::string& produto) const {
    // `column` may be an expression over several columns. The inner select turns the product code
    // into the sequence stored on the item, and seqDe() runs its own query first, so the order
    // must exist and hold the product once for the text to be unambiguous.
    return scalar("SELECT " + column + " FROM " + std::string(kItem) +
                  " WHERE SEQUENCIAL_PRODUTO = (SELECT SEQUENCIAL_PRODUTO FROM "
                  "VELMORA_VEN_PRODUTO WHERE CODIGO_PRODUTO = " +
                  produto + ") AND SEQUENCIAL_PEDIDO = " + seqDe());
  }
};

TEST_F(PedidoStored, ANewOrderStoresEveryHeaderAndItemColumn) {
  const auto r = postPedido(pedidoExemplo());
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(r.body, R"({"result":[{"status":"1","mensagem":"Sucesso!"}]})");

  ASSERT_EQ(count(kPedido, "ID_INTEGRACAO = 'TRV-PED-1'"), 1);
  const std::string seq = seqDe();
  EXPECT_GT(std::stoll(seq), 3);
  EXPECT_EQ(col("NUMERO_PEDIDO"), seq);
  EXPECT_EQ(col("CODIGO_EMPRESA"), "1");
  EXPECT_EQ(col("SITUACAO"), "A");
  EXPECT_EQ(col("CODIGO_CLIENTE"), "1001");
  EXPECT_EQ(col("CODIGO_REPRESENTANTE"), "12");
  EXPECT_EQ(col("DATA_EMISSAO"), "2026-12-10 00:00:00");
  EXPECT_EQ(col("DATA_ENTREGA"), "2026-12-17 00:00:00");
  EXPECT_EQ(col("DATA_EMBARQUE"), "2026-12-16 00:00:00");
  EXPECT_EQ(col("DATA_CHEGADA"), "2026-12-10 00:00:00");
  EXPECT_EQ(col("TIPO_FRETE"), "C");
  EXPECT_EQ(col("SEQUENCIAL_CATEGORIA_PEDIDO"), "2");
  // Also the sum of the two item totals below, 52.5 + 70, so this line can't tell a copied VALOR
  // from a computed one; the PedidoValor cases do.
  EXPECT_EQ(col("VALOR"), "122.5");
  EXPECT_EQ(col("OBSERVACAO"), "Entregar pela manhã");
  EXPECT_EQ(col("OBSERVACAO_CORPO_NOTA"), "Pedido do CRM");
  EXPECT_EQ(col("PEDIDO_CLIENTE"), "PC-77");
  EXPECT_EQ(col("CODIGO_CLIENTE_REMESSA"), "");
  EXPECT_EQ(col("SEQUENCIAL_TABELA_PRECO"), "18");
  EXPECT_EQ(col("SEQUENCIAL_REGIAO_VENDA"), "1");
  EXPECT_EQ(col("FORMA_PEDIDO"), "V");
  EXPECT_EQ(col("SITUACAO_SINTEGRA"), "H");
  EXPECT_EQ(col("MERCADO"), "I");
  EXPECT_EQ(col("FECHADO"), "1");
  EXPECT_EQ(col("CONDICAO_DESCONTO_ACRESCER"), "0");
  EXPECT_EQ(col("USUARIO_DIGITACAO"), scalar("SELECT USER() FROM DUAL"));
  EXPECT_EQ(col("ID_ESPECIE_COBRANCA"), "1");
  EXPECT_EQ(col("SEQUENCIAL_LOCAL_ENTREGA"), "2");
  EXPECT_EQ(col("SEQUENCIAL_CONDICAO_PAGAMENTO"), "2");
  EXPECT_EQ(col("ORIGEM_APLICATIVO"), "CRM");
  EXPECT_EQ(col("DATA_FATURAMENTO"), "");
  EXPECT_EQ(col("DATA_ALTERACAO"), "");
  EXPECT_FALSE(col("DATA_CRIACAO").empty());

  ASSERT_EQ(itens(), 2);
  // In SQL, || with a NULL on either side gives NULL, so the unit column, NULL for this item, is
  // replaced by '-'. A NULL in another of these columns would swallow the whole text and fail the
  // comparison. The total is 5 x 10.5 = 52.5.
  EXPECT_EQ(itemCol("QUANTIDADE_ORIGINAL || '|' || QUANTIDADE || '|' || "
                    "ifnull(TIPO_UNIDADE_MEDIDA, '-') || '|' || VALOR_UNITARIO || '|' || "
                    "TOTAL_ITEM || '|' || CODIGO_ITEM_PEDIDO_CLIENTE || '|' || MODO_EMBARQUE "
                    "|| '|' || PERMITE_CARREGAR_PRODUCAO_DIA || '|' || SEQUENCIAL_PEDIDO",
                    "102"),
            "5|5|-|10.5|52.5|1|L|1|" + seq);
  EXPECT_EQ(itemCol("TIPO_UNIDADE_MEDIDA || '|' || TOTAL_ITEM", "100"), "U|70");
  EXPECT_EQ(itemCol("ifnull(ID_MOTIVO_DESCONTO, '-') || ifnull(VALOR_UNITARIO_TABELA, '-')", "102"),
            "--");
}

TEST_F(PedidoStored, TheLogFollowsTheStepsInOrder) {
  const auto r = postPedido(pedidoExemplo());
  ASSERT_EQ(r.status, "1") << r.body;
  const std::string seq = seqDe();
  std::vector<std::string> esperado = {"PostPedido...",
                                       "Iniciando Rotina...",
                                       "Verificando Cliente Inativo(cod_pdv): 1001",
                                       "Verificando Parametros Venda(cod_planta): 1",
                                       "Tipo Frete: 0",
                                       "Insert Pedido",
                                       "Verificando Especie de Cobrança: 1",
                                       "Consulta Cliente/Agente",
                                       "Insert Pedido: " + seq,
                                       "Post Pedido: " + seq};
  const auto linhas = novasLinhas();
  // Ten opening lines plus six: two item lines and the four closing ones. Must stay an ASSERT,
  // because begin() + 10 and end() - 4 below would leave the vector if the log were shorter.
  ASSERT_GE(linhas.size(), esperado.size() + 6);
  EXPECT_EQ(std::vector<std::string>(linhas.begin(), linhas.begin() + esperado.size()), esperado);
  const std::vector<std::string> fim = {"Commit Final Pedido: " + seq, "Inicia nova transação",
                                        "Update Pedido Situação Fechado",
                                        "Commit final da integração"};
  EXPECT_EQ(std::vector<std::string>(linhas.end() - 4, linhas.end()), fim);
  EXPECT_EQ(
      std::count_if(linhas.begin(), linhas.end(),
                    [](const std::string& l) { return l.rfind("Insert Item Pedido: ", 0) == 0; }),
      2);
}

// A file that can't be opened yields an empty string and no error, which the caller's ASSERT on
// doc.empty() turns into a failure.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(PedidoStored, EveryCallLeavesALogDocumentNamedByTheClock) {
  common::ManualClock clock(
      std::chrono::system_clock::time_point{std::chrono::seconds{1'800'000'000}});
  // Installed before the orders are posted, so the documents are named by the same frozen time as
  // `name`. `clock` is declared first and so outlives `scoped`.
  common::ScopedClock scoped(clock);
  const std::string dir = common::logDocuments().directory();
  const std::string name = common::logDocumentName("logPedido", common::toLocal(clock.now()));
  for (const char* status : {"1", "0"}) {
    // The clock stands still, so both passes write the same file name; without the removal the
    // second pass could read the first one's document. Removing a file that isn't there is no
    // error.
    std::filesystem::remove(dir + name);
    Json p = pedidoExemplo(std::string("DOC-") + status);
    if (std::string(status) == "0") p["cod_pdv"] = "1002";  // blocked
    const auto r = postPedido(p);
    ASSERT_EQ(r.status, status) << r.body;
    common::logDocuments().flush();
    const std::string doc = readFile(dir + name);
    ASSERT_FALSE(doc.empty()) << "no " << name << " in " << dir;
    EXPECT_NE(doc.find("PostPedido...\\par"), std::string::npos);
  }
}

TEST_F(PedidoStored, ARepeatedOrderWithItemsIsRefusedAfterItsChangeDateIsCommitted) {
  ASSERT_EQ(postPedido(pedidoExemplo()).status, "1");
  const std::string seq = seqDe();
  const std::string criacao = col("strftime('%d/%m/%Y %H:%M:%S', DATA_CRIACAO)");
  const auto r = postPedido(pedidoExemplo());
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.mensagem, std::string(kFalha) + "Atenção! Pedido já inserido no Dravona em " +
                            criacao + " sequencial pedido Dravona: " + seq);
  // Offset 12 is just past {"result":[{ so status must be the first key of the answer and mensagem
  // the second.
  EXPECT_EQ(r.body.find("\"status\":\"0\",\"mensagem\""), 12u) << r.body;
  // The order was refused, yet its change date is stored: the refusal doesn't roll that update
  // back.
  EXPECT_FALSE(col("DATA_ALTERACAO").empty());
  EXPECT_EQ(count(kPedido, "ID_INTEGRACAO = 'TRV-PED-1'"), 1);
  EXPECT_EQ(itens(), 2);
}

TEST_F(PedidoStored, ARepeatedOrderWithoutItemsGetsTheRequestsItems) {
  // An open header (FECHADO 0) with no items and no PEDIDO_CLIENTE. Its VALOR of 77 differs from
  // the request's 122.5, so a header overwritten by the request would show.
  sql("INSERT INTO VELMORA_VEN_PEDIDO (SEQUENCIAL_PEDIDO, CODIGO_EMPRESA, NUMERO_PEDIDO, SITUACAO, "
      "ID_INTEGRACAO, CODIGO_CLIENTE, CODIGO_REPRESENTANTE, VALOR, ID_ESPECIE_COBRANCA, FECHADO, "
      "SEQUENCIAL_CATEGORIA_PEDIDO, DATA_EMISSAO) VALUES (900, 1, 900, 'A', 'TRV-PED-1', 1001, 12, "
      "77, 1, 0, 2, '2026-12-01 00:00:00')");
  const auto r = postPedido(pedidoExemplo());
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(count(kPedido, "ID_INTEGRACAO = 'TRV-PED-1'"), 1);
  EXPECT_EQ(seqDe(), "900");
  EXPECT_EQ(itens(), 2);
  EXPECT_EQ(col("VALOR"), "77");  // the stored header keeps its columns
  EXPECT_EQ(col("ifnull(PEDIDO_CLIENTE, '-')"), "-");
  EXPECT_EQ(col("FECHADO"), "1");
  // Unlike the repeat of an order that has items, filling an empty one doesn't set the change
  // date.
  EXPECT_EQ(col("DATA_ALTERACAO"), "");
}

struct RemessaCase {
  const char* name;
  const char* pedidoCliente;
  const char* contaOrdem;
  const char* pedidoClienteColuna;
  const char* remessaColuna;
  int linksDe12;  // active links of the ship-to customer to agent 12 afterwards
};

class PedidoRemessa : public PedidoHttp, public ::testing::WithParamInterface<RemessaCase> {};

// The ship-to customer is stored, and linked to agent 12 if it has no link yet, only while
// cod_pedido_cliente is empty; a customer order number makes the intake ignore it.
TEST_P(PedidoRemessa, ShipToRules) {
  const RemessaCase& c = GetParam();
  Json p = pedidoExemplo();
  p["cod_pedido_cliente"] = c.pedidoCliente;
  p["cod_cliente_conta_ordem"] = c.contaOrdem;
  const auto r = postPedido(p);
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(col("ifnull(PEDIDO_CLIENTE, '')"), c.pedidoClienteColuna);
  EXPECT_EQ(col("ifnull(CODIGO_CLIENTE_REMESSA, '')"), c.remessaColuna);
  // With no ship-to customer the condition would have nothing after CODIGO_CLIENTE =, which isn't
  // valid SQL, so linksDe12 goes unread in that case.
  if (std::string(c.contaOrdem).size() > 0) {
    EXPECT_EQ(count(kRepre, std::string("CODIGO_CLIENTE = ") + c.contaOrdem +
                                " AND CODIGO_REPRESENTANTE = 12 AND DATA_EXCLUSAO IS NULL"),
              c.linksDe12);
  }
}

// The first case ends with 0 links for 1005: an ignored ship-to customer isn't linked either. The
// third expects 1, not 2, as an existing link isn't doubled. Customer 1002, refused as the
// ordering customer in the log document test, is accepted here as ship-to.
INSTANTIATE_TEST_SUITE_P(
    Pedido, PedidoRemessa,
    ::testing::Values(RemessaCase{"OwnOrderNumberWins", "PC-1", "1005", "PC-1", "", 0},
                      RemessaCase{"ShipToWithoutLinkGetsOne", "", "1005", "", "1005", 1},
                      RemessaCase{"ShipToWithLinkKeepsIt", "", "1002", "", "1002", 1},
                      RemessaCase{"NeitherGiven", "", "", "", "", 0}),
    [](const auto& row) { return std::string(row.param.name); });

struct ValorCase {
  const char* name;
  std::vector<Json> itens;
  const char* valor;   // the header's VALOR afterwards
  const char* totais;  // the items' TOTAL_ITEM by item sequence
};

class PedidoValor : public PedidoHttp, public ::testing::WithParamInterface<ValorCase> {};

TEST_P(PedidoValor, TheRunningValueReplacesValorOnlyWhenAQuantityWasNegative) {
  const ValorCase& c = GetParam();
  Json p = pedidoExemplo();
  p["itens"] = Json::array();
  for (const auto& i : c.itens) p["itens"].push_back(i);
  const auto r = postPedido(p);
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(col("VALOR"), c.valor);
  // The subquery sorts the rows before group_concat joins them. Items with a zero or negative
  // quantity are absent from the text, as they aren't stored.
  EXPECT_EQ(
      scalar(std::string("SELECT group_concat(TOTAL_ITEM, ' ') FROM (SELECT TOTAL_ITEM FROM ") +
             kItem + " WHERE SEQUENCIAL_PEDIDO = " + seqDe() + " ORDER BY SEQUENCIAL_ITEM_PEDIDO)"),
      c.totais);
}

// The request says 122.5. With -2 and 3 x 2 the header becomes 6, the negative item adding
// nothing; a zero quantity leaves 122.5. By unit, 2 x 10.5 gives TOTAL_ITEM 21, but the running
// value counts net weight too: 25.2 = 21 x 1.2. The service has none, so its 20 adds 0 and only 1
// x 3 counts.
INSTANTIATE_TEST_SUITE_P(
    Pedido, PedidoValor,
    ::testing::Values(
        ValorCase{
            "PositiveQuantitiesKeepTheRequestValue", {item("5", "102", "10.50")}, "122.5", "52.5"},
        ValorCase{
            "ZeroAndThreeKeepIt", {item("0", "102", "10"), item("3", "102", "2")}, "122.5", "6"},
        ValorCase{"MinusTwoAndThreeReplaceIt",
                  {item("-2", "102", "10"), item("3", "102", "2")},
                  "6",
                  "6"},
        ValorCase{"ByUnitItemsCountTheirNetWeight",
                  {item("-1", "102", "1"), item("2", "100", "10.5", "U")},
                  "25.2",
                  "21"},
        ValorCase{"AServiceSoldByUnitHasNoNetWeight",
                  {item("-1", "102", "1"), item("2", "104", "10", "U"), item("1", "102", "3")},
                  "3",
                  "20 3"},
        ValorCase{"NonObjectElementsAreSkipped",
                  {Json(7), item("-1", "102", "1"), Json("x"), item("4", "102", "2.25")},
                  "9",
                  "9"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PedidoStored, ASessionReusedForManyOrdersBehavesLikeAFreshOne) {
  Json recusado = pedidoExemplo("S-0");
  // An unknown product refuses the first order, so the later ones also show that a failure doesn't
  // spoil the session.
  recusado["itens"][0]["cod_produto"] = "999";
  const auto r0 = postPedido(recusado);
  ASSERT_EQ(r0.status, "0") << r0.body;
  ASSERT_FALSE(r0.pragma.empty());
  for (int i = 1; i <= 3; ++i) {
    // A new id each time, since a repeated order that has items is refused.
    const std::string id = "S-" + std::to_string(i);
    const auto r = postPedido(pedidoExemplo(id), r0.pragma);
    EXPECT_EQ(r.status, "1") << r.body;
    EXPECT_EQ(itens(id), 2) << id;
  }
}

}  // namespace
}  // namespace trelvo::integration
