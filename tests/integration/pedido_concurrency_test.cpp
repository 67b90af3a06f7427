// Orders posted at once from several sessions: one order identifier is
// stored once, orders of one customer share its side records, and orders
// of one network assessed by day never pass its limit together.

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "integration/pedido_fixture.h"

namespace trelvo::integration {
namespace {

using rest::Json;
using namespace test;

constexpr int kSessions = 6;

// Runs post(i) on kSessions threads that start together.
template <typename Post>
std::vector<Resposta> emParalelo(Post post) {
  std::vector<Resposta> respostas(kSessions);
  std::latch largada(kSessions);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSessions; ++i) {
    threads.emplace_back([&, i] {
      largada.arrive_and_wait();
      respostas[i] = post(i);
    });
  }
  for (auto& t : threads) t.join();
  return respostas;
}

TEST_F(PedidoHttp, OneNewOrderPostedFromManySessionsIsStoredOnce) {
  const auto respostas = emParalelo([this](int) { return postPedido(pedidoExemplo("CONC-1")); });
  EXPECT_EQ(count(kPedido, "ID_INTEGRACAO = 'CONC-1'"), 1);
  EXPECT_EQ(itens("CONC-1"), 2);
  int sucessos = 0;
  for (const auto& r : respostas) {
    if (r.status == "1") {
      ++sucessos;
      continue;
    }
    EXPECT_NE(r.mensagem.find("Atenção! Pedido já inserido no Dravona em "), std::string::npos)
        << r.body;
  }
  EXPECT_EQ(sucessos, 1);
}

TEST_F(PedidoHttp, OrdersOfOneCustomerAtOnceShareOneBillingRowAndOneLink) {
  const auto respostas = emParalelo([this](int i) {
    Json p = pedidoExemplo("CLI-" + std::to_string(i));
    p["cod_pdv"] = "1003";  // no billing type row, its link to 15 excluded
    p["cod_agente"] = "15";
    p["cod_endereco_entrega"] = "";
    return postPedido(p);
  });
  for (const auto& r : respostas) EXPECT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(count(kPedido, "CODIGO_CLIENTE = 1003"), kSessions);
  EXPECT_EQ(count(kEspecieCliente, "CODIGO_CLIENTE = 1003 AND ID_ESPECIE_COBRANCA = 1"), 1);
  EXPECT_EQ(count(kRepre,
                  "CODIGO_CLIENTE = 1003 AND CODIGO_REPRESENTANTE = 15 AND "
                  "DATA_EXCLUSAO IS NULL AND USUARIO_EXCLUSAO IS NULL"),
            1);
}

// Headquarters 1010 and its branch 1011 share the network limit of 800 and
// are assessed by day: the day's orders of both count. Orders of 300 from
// both at once: two fit (300, then 600); every later one finds a balance
// of 200 and is refused. Assessed side by side, several would have found
// the whole 800 free.
TEST_F(PedidoHttp, OrdersOfOneNetworkAssessedByDayAtOnceNeverExceedItsLimit) {
  sql("UPDATE VELMORA_FIN_CLIENTE SET TIPO_LIMITE_PEDIDO = 'D' "
      "WHERE CODIGO_CLIENTE IN (1010, 1011)");
  const auto respostas = emParalelo([this](int i) {
    Json p = pedidoExemplo("REDE-" + std::to_string(i));
    p["cod_pdv"] = i % 2 ? "1011" : "1010";
    p["cod_categoria"] = "2";
    p["data_pedido"] = "03/06/2024";
    p["cod_endereco_entrega"] = "";
    p["itens"] = Json::array({item("1", "102", "300")});
    return postPedido(p);
  });
  int aceitos = 0;
  for (const auto& r : respostas) {
    if (r.status == "1") {
      ++aceitos;
      continue;
    }
    EXPECT_EQ(r.mensagem.substr(r.mensagem.find(" - ")), " - Ultrapassou o limite de crédito 300")
        << r.body;
  }
  EXPECT_EQ(aceitos, 2);
  EXPECT_EQ(count(kPedido, "ID_INTEGRACAO LIKE 'REDE-%'"), 2);
}

}  // namespace
}  // namespace trelvo::integration
