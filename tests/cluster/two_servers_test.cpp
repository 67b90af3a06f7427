// Two server processes on one embedded ERP, the same orders posted to both
// at once: what one process keeps apart, the other must not slip past. An
// order identifier is stored once, a customer's side records once, and a
// network's day never passes its limit; every answer is the system's own.

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "cluster/server_farm.h"
#include "support/pedido_exemplo.h"

namespace trelvo::cluster {
namespace {

using integration::test::item;
using integration::test::pedidoExemplo;
using rest::Json;

constexpr int kPostsPerServer = 2;

class TwoServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ErpFolder("trelvo_two_servers");
    servers_[0] = new ServerProcess(*folder_, "a", freePort());
    servers_[1] = new ServerProcess(*folder_, "b", freePort());
  }
  static void TearDownTestSuite() {
    for (auto*& s : servers_) {
      delete s;
      s = nullptr;
    }
    delete folder_;
    folder_ = nullptr;
  }

  // Posts each order to both servers, kPostsPerServer times each, every
  // post of the round starting together; the answers in the order of
  // `pedidos`, then of the posts.
  static std::vector<Answer> postToBoth(const std::vector<Json>& pedidos) {
    const std::size_t perOrder = 2 * kPostsPerServer;
    std::vector<Answer> answers(pedidos.size() * perOrder);
    std::latch start(static_cast<std::ptrdiff_t>(answers.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      threads.emplace_back([&, i] {
        const std::string body = pedidos[i / perOrder].dump();
        const unsigned short port = servers_[i % 2]->port();
        start.arrive_and_wait();
        answers[i] = call(port, "POST", kPedidoPath, body);
      });
    }
    for (auto& t : threads) t.join();
    return answers;
  }

  static int count(const std::string& table, const std::string& where) {
    return std::stoi(folder_->scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where));
  }

  static inline ErpFolder* folder_ = nullptr;
  static inline ServerProcess* servers_[2] = {nullptr, nullptr};
};

TEST_F(TwoServers, OneNewOrderPostedToBothIsStoredOnceAndEveryOtherAnswerIsTheRefusal) {
  constexpr int kOrders = 50;
  for (int n = 0; n < kOrders; ++n) {
    const std::string id = "DUO-" + std::to_string(n);
    const auto answers = postToBoth({pedidoExemplo(id)});
    int sucessos = 0;
    for (const auto& a : answers) {
      ASSERT_FALSE(a.transportFailed) << a.failure;
      ASSERT_EQ(a.status, 200) << a.body;
      if (a.resultStatus() == "1") {
        ++sucessos;
        continue;
      }
      EXPECT_EQ(a.mensagem().rfind("Falha ao inserir o pedido " + id + " - " + kJaInserido, 0), 0u)
          << a.body;
    }
    EXPECT_EQ(sucessos, 1) << id;
    EXPECT_EQ(count("VELMORA_VEN_PEDIDO", "ID_INTEGRACAO = '" + id + "'"), 1) << id;
    EXPECT_EQ(count("VELMORA_VEN_ITEM_PEDIDO",
                    "SEQUENCIAL_PEDIDO IN (SELECT SEQUENCIAL_PEDIDO "
                    "FROM VELMORA_VEN_PEDIDO WHERE ID_INTEGRACAO = '" +
                        id + "')"),
              2)
        << id;
  }
}

// Customer 1003 has no billing type row and its link to agent 15 is
// excluded: each round's orders, posted to both servers at once, must add
// one of each between them.
TEST_F(TwoServers, OrdersOfOneCustomerPostedToBothAddItsSideRecordsOnce) {
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    folder_->sql(
        "DELETE FROM VELMORA_FIN_ESPECIE_COBRANCA_CLIENTE WHERE CODIGO_CLIENTE = 1003 AND "
        "ID_ESPECIE_COBRANCA = 1; UPDATE VELMORA_FIN_CLIENTE_REPRESENTANTE SET DATA_EXCLUSAO = "
        "'2024-01-01', USUARIO_EXCLUSAO = 'TESTE' WHERE CODIGO_CLIENTE = 1003 AND "
        "CODIGO_REPRESENTANTE = 15 AND DATA_EXCLUSAO IS NULL");
    std::vector<Json> pedidos;
    for (int n = 0; n < 2; ++n) {
      Json p = pedidoExemplo("LADO-" + std::to_string(round) + "-" + std::to_string(n));
      p["cod_pdv"] = "1003";
      p["cod_agente"] = "15";
      p["cod_endereco_entrega"] = "";
      pedidos.push_back(p);
    }
    for (const auto& a : postToBoth(pedidos)) {
      ASSERT_FALSE(a.transportFailed) << a.failure;
      if (a.resultStatus() != "1") {
        EXPECT_NE(a.mensagem().find(" - " + std::string(kJaInserido)), std::string::npos) << a.body;
      }
    }
    EXPECT_EQ(count("VELMORA_FIN_ESPECIE_COBRANCA_CLIENTE",
                    "CODIGO_CLIENTE = 1003 AND ID_ESPECIE_COBRANCA = 1"),
              1)
        << "round " << round;
    EXPECT_EQ(count("VELMORA_FIN_CLIENTE_REPRESENTANTE",
                    "CODIGO_CLIENTE = 1003 AND CODIGO_REPRESENTANTE = 15 AND DATA_EXCLUSAO IS NULL "
                    "AND USUARIO_EXCLUSAO IS NULL"),
              1)
        << "round " << round;
    EXPECT_EQ(
        count("VELMORA_VEN_PEDIDO", "ID_INTEGRACAO LIKE 'LADO-" + std::to_string(round) + "-%'"),
        2);
  }
}

// Headquarters 1010 and branch 1011 share a limit of 800 assessed by day:
// of orders of 300 posted to both servers at once, two fit each day and
// every other one is refused for the limit.
TEST_F(TwoServers, OrdersOfOneNetworkPostedToBothNeverPassItsDailyLimit) {
  folder_->sql(
      "UPDATE VELMORA_FIN_CLIENTE SET TIPO_LIMITE_PEDIDO = 'D' WHERE CODIGO_CLIENTE IN (1010, "
      "1011)");
  constexpr int kDays = 5;
  for (int day = 0; day < kDays; ++day) {
    const std::string data = std::to_string(10 + day) + "/06/2024";
    std::vector<Json> pedidos;
    for (int n = 0; n < 3; ++n) {
      Json p = pedidoExemplo("REDE-" + std::to_string(day) + "-" + std::to_string(n));
      p["cod_pdv"] = n % 2 ? "1011" : "1010";
      p["cod_categoria"] = "2";
      p["data_pedido"] = data;
      p["cod_endereco_entrega"] = "";
      p["itens"] = Json::array({item("1", "102", "300")});
      pedidos.push_back(p);
    }
    int aceitos = 0;
    for (const auto& a : postToBoth(pedidos)) {
      ASSERT_FALSE(a.transportFailed) << a.failure;
      if (a.resultStatus() == "1") {
        ++aceitos;
        continue;
      }
      const std::string m = a.mensagem();
      const bool limite = m.find(" - Ultrapassou o limite de crédito 300") != std::string::npos;
      const bool repetido = m.find(" - " + std::string(kJaInserido)) != std::string::npos;
      EXPECT_TRUE(limite || repetido) << a.body;
    }
    EXPECT_EQ(
        count("VELMORA_VEN_PEDIDO", "ID_INTEGRACAO LIKE 'REDE-" + std::to_string(day) + "-%'"), 2)
        << data;
    EXPECT_EQ(aceitos, 2) << data;
  }
}

}  // namespace
}  // namespace trelvo::cluster
