// Orders of one network posted at once from several sessions never pass
// its limit together (one identifier and one customer at once run in the
// per-driver suite, pedido_drivers_concurrency_test.cpp).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/log_sink.h"
#include "integration/pedido_fixture.h"

namespace trelvo::integration {
namespace {

using rest::Json;
using namespace test;

// Headquarters 1010 and its branch 1011 share the network limit of 800 and
// are assessed by day: the day's orders of both count. Orders of 300 from
// both at once: two fit (300, then 600); every later one finds a balance
// of 200 and is refused. Assessed side by side, several would have found
// the whole 800 free.
TEST_F(PedidoHttp, OrdersOfOneNetworkAssessedByDayAtOnceNeverExceedItsLimit) {
  sql("UPDATE VELMORA_FIN_CLIENTE SET TIPO_LIMITE_PEDIDO = 'D' "
      "WHERE CODIGO_CLIENTE IN (1010, 1011)");
  const auto respostas = emParalelo(6, [this](int i) {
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

// The headquarters is assessed per order (and names no headquarters of its
// own), yet its orders count in the branch's day: a branch order must be
// assessed against the network's orders stored before it. An order of the
// headquarters posted while a branch order of 1000 items is being assessed
// waits for it: were it stored meanwhile, the branch order, assessed with
// the balance before it, would be stored after it and pass the limit.
TEST_F(PedidoHttp, AnOrderOfTheHeadquartersWaitsForTheBranchOrderBeingAssessed) {
  sql("UPDATE VELMORA_FIN_CLIENTE SET TIPO_LIMITE_PEDIDO = 'D' WHERE CODIGO_CLIENTE = 1011");
  sql("UPDATE VELMORA_FIN_CLIENTE SET CGC_MATRIZ = NULL WHERE CODIGO_CLIENTE = 1010");
  auto pedido = [](const std::string& id, const char* cliente, const char* preco, int itens) {
    Json p = pedidoExemplo(id);
    p["cod_pdv"] = cliente;
    p["cod_categoria"] = "2";
    p["data_pedido"] = "03/06/2024";
    p["cod_endereco_entrega"] = "";
    p["itens"] = Json::array();
    for (int n = 0; n < itens; ++n) p["itens"].push_back(item("1", "102", preco));
    return p;
  };
  // Side records of both customers, and 300 of the network's day used.
  ASSERT_EQ(postPedido(pedido("FILIAL-1", "1011", "300", 1)).status, "1");
  Json vespera = pedido("VESPERA", "1010", "10", 1);
  vespera["data_pedido"] = "02/06/2024";
  ASSERT_EQ(postPedido(vespera).status, "1");

  // The branch order's routine starts once it holds its customers and
  // their network; only then is the headquarters' order posted.
  std::promise<void> emAvaliacao;
  std::atomic<bool> visto{false};
  const std::size_t ouvinte = common::logSink().subscribe([&](const std::string& line) {
    if (line.ends_with(": Iniciando Rotina...") && !visto.exchange(true)) emAvaliacao.set_value();
  });
  std::vector<Resposta> respostas(2);
  std::thread filial([&] { respostas[0] = postPedido(pedido("FILIAL-2", "1011", "0.30", 1000)); });
  // Bounded, so that a branch order failing before its routine ends the
  // test instead of hanging it.
  const bool avaliando =
      emAvaliacao.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  std::thread matriz([&] { respostas[1] = postPedido(pedido("MATRIZ", "1010", "250", 1)); });
  filial.join();
  matriz.join();
  common::logSink().unsubscribe(ouvinte);
  ASSERT_TRUE(avaliando) << respostas[0].body;

  // 300 of 800 used: the branch order of 300 fits, the headquarters' order
  // is not held to the day's limit.
  EXPECT_EQ(respostas[0].status, "1") << respostas[0].body;
  EXPECT_EQ(respostas[1].status, "1") << respostas[1].body;
  EXPECT_EQ(scalar("SELECT group_concat(ID_INTEGRACAO, ' ') FROM (SELECT ID_INTEGRACAO FROM "
                   "VELMORA_VEN_PEDIDO WHERE ID_INTEGRACAO IN ('FILIAL-1', 'MATRIZ', 'FILIAL-2') "
                   "ORDER BY rowid)"),
            "FILIAL-1 FILIAL-2 MATRIZ");
}

}  // namespace
}  // namespace trelvo::integration
