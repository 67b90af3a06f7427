// Credit limits as the CRM meets them: whole orders posted over HTTP, each
// limit at its boundary (equal passes, one cent more is refused at the item
// that crosses it, and nothing of the refused order remains).

#include <gtest/gtest.h>

#include <string>

#include "integration/pedido_fixture.h"

namespace trelvo::integration {
namespace {

using rest::Json;
using namespace test;

// Customer 1006 is blocked by limit with an open title of 200; 1005 has the
// daily limit type and its own limit 500; 1011 is a branch (own limit 500)
// of the headquarters 1010 (limit 800). Category 3 blocks by limit.
constexpr char kCredito1000[] =
    "UPDATE VELMORA_FIN_CLIENTE SET LIMITE_CREDITO = 1200 WHERE CODIGO_CLIENTE = 1006";
constexpr char kLimiteProprio500[] =
    "UPDATE VELMORA_FIN_CLIENTE SET BLOQUEIO_LIMITE = 0, LIMITE_PEDIDO = 500 "
    "WHERE CODIGO_CLIENTE = 1006";
// Another open order of 1005 on the same day, worth 200.
constexpr char kOutroPedidoDoDia[] =
    "INSERT INTO VELMORA_VEN_PEDIDO (SEQUENCIAL_PEDIDO, CODIGO_EMPRESA, CODIGO_CLIENTE, "
    "SITUACAO, DATA_EMISSAO) VALUES (501, 1, 1005, 'A', '2024-06-03 00:00:00');"
    "INSERT INTO VELMORA_VEN_ITEM_PEDIDO (SEQUENCIAL_ITEM_PEDIDO, SEQUENCIAL_PEDIDO, "
    "SEQUENCIAL_PRODUTO, QUANTIDADE, VALOR_UNITARIO, EXPEDIDO) VALUES (501, 501, 3, 2, 100, 0);";
// The same day already bought beyond the limit.
constexpr char kDiaEsgotado[] =
    "INSERT INTO VELMORA_VEN_PEDIDO (SEQUENCIAL_PEDIDO, CODIGO_EMPRESA, CODIGO_CLIENTE, "
    "SITUACAO, DATA_EMISSAO) VALUES (501, 1, 1005, 'A', '2024-06-03 00:00:00');"
    "INSERT INTO VELMORA_VEN_ITEM_PEDIDO (SEQUENCIAL_ITEM_PEDIDO, SEQUENCIAL_PEDIDO, "
    "SEQUENCIAL_PRODUTO, QUANTIDADE, VALOR_UNITARIO, EXPEDIDO) VALUES (501, 501, 3, 6, 100, 0);";
constexpr char kDMinusculo[] =
    "UPDATE VELMORA_FIN_CLIENTE SET TIPO_LIMITE_PEDIDO = 'd' WHERE CODIGO_CLIENTE = 1005";

struct CreditoCase {
  const char* name;
  const char* setup;  // SQL run before the post, "" for none
  const char* cliente;
  // Two items of product 102: 1 x `primeiro`, then 1 x `segundo` (the one
  // that reaches the boundary).
  const char* primeiro;
  const char* segundo;
  // "" when the order passes; otherwise the running value in the refusal.
  const char* recusadoEm;
};

class PedidoCredito : public PedidoHttp, public ::testing::WithParamInterface<CreditoCase> {
 protected:
  static Json pedido(const std::string& cliente, Json itens) {
    Json p = pedidoExemplo();
    p["cod_pdv"] = cliente;
    p["cod_categoria"] = "3";
    p["data_pedido"] = "03/06/2024";
    p["cod_endereco_entrega"] = "";
    p["itens"] = std::move(itens);
    return p;
  }
};

TEST_P(PedidoCredito, HoldsAtTheBoundary) {
  const CreditoCase& c = GetParam();
  if (*c.setup) sql(c.setup);
  const std::string antes = pegada();
  const auto r = postPedido(
      pedido(c.cliente, Json::array({item("1", "102", c.primeiro), item("1", "102", c.segundo)})));
  if (!*c.recusadoEm) {
    EXPECT_EQ(r.status, "1") << r.body;
    EXPECT_EQ(itens(), 2);
    EXPECT_EQ(col("FECHADO"), "1");
    return;
  }
  EXPECT_EQ(r.mensagem, std::string("Falha ao inserir o pedido TRV-PED-1 - ") +
                            "Ultrapassou o limite de crédito " + c.recusadoEm);
  EXPECT_EQ(pegada(), antes);
}

INSTANTIATE_TEST_SUITE_P(
    Pedido, PedidoCredito,
    ::testing::Values(
        CreditoCase{"AvailableCreditEqualPasses", kCredito1000, "1006", "999.99", "0.01", ""},
        CreditoCase{"AvailableCreditOneCentMore", kCredito1000, "1006", "999.99", "0.02",
                    "1000,01"},
        CreditoCase{"OwnLimitEqualPasses", kLimiteProprio500, "1006", "250", "250", ""},
        CreditoCase{"OwnLimitOneCentMore", kLimiteProprio500, "1006", "250", "250.01", "500,01"},
        CreditoCase{"NetworkLimitEqualPasses", "", "1011", "400", "400", ""},
        CreditoCase{"NetworkLimitOneCentMore", "", "1011", "400", "400.01", "800,01"},
        CreditoCase{"DayWithOtherOrdersEqualPasses", kOutroPedidoDoDia, "1005", "150", "150", ""},
        CreditoCase{"DayWithOtherOrdersOneCentMore", kOutroPedidoDoDia, "1005", "150", "150.01",
                    "300,01"},
        CreditoCase{"UsedUpDayNeverBlocks", kDiaEsgotado, "1005", "50000", "50000", ""},
        CreditoCase{"LowerCaseDUsesThePerOrderLimit", kDMinusculo, "1005", "250", "250", ""},
        CreditoCase{"LowerCaseDOneCentMore", kDMinusculo, "1005", "250", "250.01", "500,01"}),
    [](const auto& row) { return std::string(row.param.name); });

// Thirty items of 0.10 make exactly the 3.00 of credit left (summed in
// binary floating point they would make 3.0000000000000013 and be refused);
// one cent more is refused at the last item.
Json trintaItensDeDezCentavos() {
  Json itens = Json::array();
  for (int i = 0; i < 30; ++i) itens.push_back(item("1", "102", "0.10"));
  return itens;
}
constexpr char kCredito3[] =
    "UPDATE VELMORA_FIN_CLIENTE SET LIMITE_CREDITO = 203 WHERE CODIGO_CLIENTE = 1006";

TEST_F(PedidoCredito, ManySmallItemsSumExactlyToTheAvailableCredit) {
  sql(kCredito3);
  const auto r = postPedido(pedido("1006", trintaItensDeDezCentavos()));
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(itens(), 30);
}

TEST_F(PedidoCredito, OneCentMoreThanTheAvailableCreditIsRefusedAtTheLastItem) {
  sql(kCredito3);
  Json itensDoPedido = trintaItensDeDezCentavos();
  itensDoPedido.push_back(item("1", "102", "0.01"));
  const auto r = postPedido(pedido("1006", itensDoPedido));
  EXPECT_EQ(r.mensagem,
            "Falha ao inserir o pedido TRV-PED-1 - Ultrapassou o limite de crédito 3,01");
  EXPECT_EQ(itens(), 0);
}

}  // namespace
}  // namespace trelvo::integration
