// Orders posted at once through each driver (the native SQLite connection
// and the SQLite ODBC driver): card orders whose links the gateway answers
// slowly, orders of one customer, and one order identifier from several
// sessions. A driver that is not installed is skipped with the reason.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gateway/gateway_sandbox.h"
#include "integration/database_session.h"
#include "integration/driver_rows.h"
#include "integration/erp_workdir.h"
#include "integration/pedido.h"
#include "integration/pedido_fixture.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {
namespace {

using rest::Json;
using namespace test;
namespace gw = sandbox::gateway;

constexpr int kAtOnce = 6;

// Over HTTP: the checkout connector reads its login from the caller's
// REST session.
class PedidoDriverAtOnce : public PedidoHttp, public ::testing::WithParamInterface<DriverRow> {
 protected:
  void SetUp() override {
    // Read by the first call that needs the database.
    dir_.writeDriverConfig(GetParam().odbc);
    try {
      SessionPools pools;
      TTIntegracao probe(ModuleOptions{db::kDefaultConfigPath, &pools, {}});
    } catch (const std::exception& e) {
      if (GetParam().odbc && odbcDriverMissing(e.what())) GTEST_SKIP() << e.what();
      FAIL() << e.what();
    }
    gateway_.start();
    sql("UPDATE VELMORA_MAT_INTEGRACAO_API SET URL = '" + gateway_.baseUrl() + "'");
  }
  void TearDown() override { gateway_.stop(); }

  gw::GatewaySandbox gateway_;
};

// The gateway takes its time with every link (and the first orders share
// one token renewal): no order waits for another's gateway call, and each
// gets its link and is closed.
TEST_P(PedidoDriverAtOnce, CardOrdersAtOnceAllGetTheirLinks) {
  gw::ScriptedAnswer lento;
  lento.method = "POST";
  lento.pathPrefix = "/api/public/v1/products";
  lento.times = 0;
  lento.delay = std::chrono::milliseconds(300);
  gateway_.script(lento);
  const auto respostas = emParalelo(kAtOnce, [this](int i) {
    Json p = pedidoExemplo("CARTAO-" + std::to_string(i));
    p["codigo_especie_cobranca"] = "2";
    p["status_pedido"] = "E";
    return postPedido(p);
  });
  for (const auto& r : respostas)
    EXPECT_EQ(r.body, R"({"result":[{"status":"1","mensagem":"Sucesso!"}]})");
  EXPECT_EQ(
      count(kPedido, "ID_INTEGRACAO LIKE 'CARTAO-%' AND FECHADO = 1 AND URL_LINK IS NOT NULL"),
      kAtOnce);
}

TEST_P(PedidoDriverAtOnce, OrdersOfOneCustomerAtOnceShareOneBillingRowAndOneLink) {
  const auto respostas = emParalelo(kAtOnce, [this](int i) {
    Json p = pedidoExemplo("CLI-" + std::to_string(i));
    p["cod_pdv"] = "1003";  // no billing type row, its link to 15 excluded
    p["cod_agente"] = "15";
    p["cod_endereco_entrega"] = "";
    return postPedido(p);
  });
  for (const auto& r : respostas) EXPECT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(count(kPedido, "CODIGO_CLIENTE = 1003"), kAtOnce);
  EXPECT_EQ(count(kEspecieCliente, "CODIGO_CLIENTE = 1003 AND ID_ESPECIE_COBRANCA = 1"), 1);
  EXPECT_EQ(count(kRepre,
                  "CODIGO_CLIENTE = 1003 AND CODIGO_REPRESENTANTE = 15 AND "
                  "DATA_EXCLUSAO IS NULL AND USUARIO_EXCLUSAO IS NULL"),
            1);
}

TEST_P(PedidoDriverAtOnce, OneNewOrderPostedFromManySessionsIsStoredOnce) {
  const auto respostas =
      emParalelo(kAtOnce, [this](int) { return postPedido(pedidoExemplo("CONC-1")); });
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
  EXPECT_EQ(count(kPedido, "ID_INTEGRACAO = 'CONC-1'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, PedidoDriverAtOnce, everyDriver(), driverLabel);

}  // namespace
}  // namespace trelvo::integration
