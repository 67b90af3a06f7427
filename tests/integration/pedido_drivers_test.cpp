// The order intake through each driver: the native SQLite connection and
// the SQLite ODBC driver (the path production takes to Oracle). A driver
// that is not installed is skipped with the reason.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/metrics.h"
#include "integration/database_session.h"
#include "integration/driver_rows.h"
#include "integration/erp_workdir.h"
#include "integration/pedido.h"
#include "integration/pedido_fixture.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {
namespace {

using namespace test;

class PedidoDriver : public ::testing::TestWithParam<DriverRow> {
 protected:
  void SetUp() override {
    dir_.initErp();
    dir_.writeDriverConfig(GetParam().odbc);
    try {
      module_ = std::make_unique<TTIntegracao>(ModuleOptions{db::kDefaultConfigPath, &pools_, {}});
    } catch (const std::exception& e) {
      if (GetParam().odbc && odbcDriverMissing(e.what())) GTEST_SKIP() << e.what();
      FAIL() << e.what();
    }
  }

  std::string scalar(const std::string& sql) const { return dir_.scalar(sql); }

  ErpWorkDir dir_;
  SessionPools pools_;
  std::unique_ptr<TTIntegracao> module_;
};

TEST_P(PedidoDriver, StoresAndClosesAnOrderWithExactAmounts) {
  rest::Json p = pedidoExemplo();
  p["cod_pdv"] = "1003";  // billing type row and link inserted on the way
  p["cod_agente"] = "15";
  p["cod_endereco_entrega"] = "";
  p["itens"] = rest::Json::array(
      {item("-1", "102", "1"), item("3", "102", "0.10"), item("2", "100", "10.5", "U", "7")});
  const rest::Json answer = postPedido(*module_, p);
  EXPECT_EQ(answer.dump(), R"({"status":"1","mensagem":"Sucesso!"})");
  const std::string where = " WHERE ID_INTEGRACAO = 'TRV-PED-1'";
  EXPECT_EQ(scalar(std::string("SELECT FECHADO || '|' || VALOR || '|' || DATA_EMISSAO FROM ") +
                   kPedido + where),
            "1|25.5|2026-12-10 00:00:00");
  EXPECT_EQ(
      scalar(std::string("SELECT group_concat(TOTAL_ITEM, ' ') FROM (SELECT TOTAL_ITEM FROM ") +
             kItem + " WHERE SEQUENCIAL_PEDIDO = (SELECT SEQUENCIAL_PEDIDO FROM " + kPedido +
             where + ") ORDER BY SEQUENCIAL_ITEM_PEDIDO)"),
      "0.3 21");
  EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + kEspecieCliente +
                   " WHERE CODIGO_CLIENTE = 1003"),
            "1");
}

// The call's connection is borrowed under the failure handler: a database
// that cannot be reached fails the order with the usual answer, counted as
// a failed connection, and the next call, once it can be reached, succeeds
// on the same session.
TEST_P(PedidoDriver, AnUnreachableDatabaseFailsTheOrderAndTheNextCallRecovers) {
  rest::Json p = pedidoExemplo();
  p["cod_pdv"] = "1003";
  p["cod_agente"] = "15";
  p["cod_endereco_entrega"] = "";
  common::MetricCounter& semConexao = common::metrics().counter(
      "trelvo_intake_failures_total", "Intake calls that did not succeed, by kind.",
      common::metricLabel("intake", "pedido") + "," +
          common::metricLabel("kind", "erp_connection"));
  const std::uint64_t antes = semConexao.value();
  pools_.closeIdle();
  dir_.breakDatabase();
  const rest::Json failed = postPedido(*module_, p);
  dir_.repairDatabase();
  EXPECT_EQ(failed.value("status", ""), "0");
  EXPECT_EQ(semConexao.value(), antes + 1);
  const std::string prefix = "Falha ao inserir o pedido TRV-PED-1 - ";
  EXPECT_EQ(failed.value("mensagem", "").rfind(prefix, 0), 0u) << failed.dump();
  EXPECT_GT(failed.value("mensagem", "").size(), prefix.size());
  EXPECT_EQ(postPedido(*module_, p).dump(), R"({"status":"1","mensagem":"Sucesso!"})");
  EXPECT_EQ(
      scalar(std::string("SELECT COUNT(*) FROM ") + kPedido + " WHERE ID_INTEGRACAO = 'TRV-PED-1'"),
      "1");
}

TEST_P(PedidoDriver, ARefusalLeavesNothing) {
  rest::Json p = pedidoExemplo();
  p["cod_pdv"] = "1003";
  p["cod_agente"] = "15";
  p["cod_endereco_entrega"] = "";
  p["itens"][1]["cod_produto"] = "999";
  const rest::Json answer = postPedido(*module_, p);
  EXPECT_EQ(answer.value("mensagem", ""),
            "Falha ao inserir o pedido TRV-PED-1 - Produto não encontrado");
  EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + kPedido), "3");
  EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + kEspecieCliente +
                   " WHERE CODIGO_CLIENTE = 1003"),
            "0");
}

INSTANTIATE_TEST_SUITE_P(Drivers, PedidoDriver, everyDriver(), driverLabel);

}  // namespace
}  // namespace trelvo::integration
