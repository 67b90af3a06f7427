// Card orders through the intake with the gateway stand-in on loopback: the
// link is asked for after the first commit, card orders are never assessed
// against the credit limits, a refused link leaves the order stored and
// open, and card types outside the gateway make no call.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gateway/gateway_sandbox.h"
#include "integration/pedido_fixture.h"

namespace trelvo::integration {
namespace {

using rest::Json;
using namespace test;
namespace gw = sandbox::gateway;

// Adds a local gateway to the order fixture and points the ERP's API address at it, so link
// requests stay on this machine and can be counted.
class PedidoCartao : public PedidoHttp {
 protected:
  PedidoCartao() {
    // Started before its address is written to the table from which the intake is to take it.
    gateway_.start();
    sql("UPDATE VELMORA_MAT_INTEGRACAO_API SET URL = '" + gateway_.baseUrl() + "'");
  }
  // Runs before the base fixture is torn down, so the gateway stops while the rest still exists.
  ~PedidoCartao() override { gateway_.stop(); }

  // Customer 1001, category 1 (limit-checked), one item worth 6000: above
  // the customer's per-order limit of 5000.
  static Json pedidoAcimaDoLimite(const std::string& especie) {
    Json p = pedidoExemplo();
    p["codigo_especie_cobranca"] = especie;
    p["cod_categoria"] = "1";
    p["itens"] = Json::array({item("1", "102", "6000")});
    return p;
  }

  // Counts only POST requests whose path begins with the products path, so other requests to the
  // gateway do not disturb the number.
  std::size_t chamadasDeLink() const {
    std::size_t n = 0;
    for (const auto& r : gateway_.requests()) {
      if (r.method == "POST" && r.path.find("/api/public/v1/products") == 0) ++n;
    }
    return n;
  }

  gw::GatewaySandbox gateway_;
};

// The value of 6000 exceeds the limit of 5000, so success is possible only if the limit check was
// passed over.
TEST_F(PedidoCartao, ACardOrderGetsItsLinkAndIsNeverAssessed) {
  const auto r = postPedido(pedidoAcimaDoLimite("2"));
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(chamadasDeLink(), 1u);
  EXPECT_EQ(col("FECHADO"), "1");
  // ifnull turns a NULL link into an empty string, so one comparison rules out both.
  EXPECT_NE(col("ifnull(URL_LINK, '')"), "");
  const auto linhas = novasLinhas();
  EXPECT_NE(std::find(linhas.begin(), linhas.end(), "Tipo Cobrança Cartão"), linhas.end());
  EXPECT_NE(std::find(linhas.begin(), linhas.end(), "Inicia Integração Cielo"), linhas.end());
}

// The counterpart of the test above: only the charge type differs, which shows that the limit does
// apply to this order. Unlike a refused link, this refusal leaves nothing stored.
TEST_F(PedidoCartao, TheSameValueByBankSlipIsRefusedByTheLimit) {
  const auto r = postPedido(pedidoAcimaDoLimite("1"));
  EXPECT_EQ(r.mensagem,
            "Falha ao inserir o pedido TRV-PED-1 - Ultrapassou o limite de crédito 6000");
  EXPECT_EQ(count(kPedido, "ID_INTEGRACAO = 'TRV-PED-1'"), 0);
}

TEST_F(PedidoCartao, ARefusedLinkLeavesTheOrderStoredAndOpen) {
  gw::ScriptedAnswer recusa;
  // Method and path prefix match what chamadasDeLink counts, so the scripted 400 answers the link
  // request.
  recusa.method = "POST";
  recusa.pathPrefix = "/api/public/v1/products";
  recusa.status = 400;
  recusa.body = R"({"message":"Invalid price"})";
  gateway_.script(recusa);
  const auto r = postPedido(pedidoAcimaDoLimite("2"));
  EXPECT_EQ(r.status, "0") << r.body;
  // rfind with position 0 tests whether the message starts with the prefix. The next check
  // requires some reason after it, without fixing the wording.
  EXPECT_EQ(r.mensagem.rfind("Falha ao inserir o pedido TRV-PED-1 - ", 0), 0u) << r.mensagem;
  EXPECT_GT(r.mensagem.size(), std::string("Falha ao inserir o pedido TRV-PED-1 - ").size());
  EXPECT_EQ(col("FECHADO"), "0");
  EXPECT_EQ(itens(), 1);
  const auto linhas = novasLinhas();
  // The position is counted from the end, so a log line added after the rollback would shift it
  // and break this check.
  EXPECT_EQ(linhas[linhas.size() - 3], "Rollback");

  // The gateway would now accept the link, so the second refusal comes from the order already
  // stored. The order also stays open, as the last check shows.
  gateway_.clearScripts();
  const auto repost = postPedido(pedidoAcimaDoLimite("2"));
  EXPECT_NE(repost.mensagem.find("Atenção! Pedido já inserido no Dravona em "), std::string::npos)
      << repost.body;
  EXPECT_EQ(col("FECHADO"), "0");
}

struct SemGatewayCase {
  const char* name;
  const char* especie;
};

// PedidoCartao is already a test fixture, so only the parameter interface is added. The gateway is
// running here too, and would record a call made by mistake.
class PedidoCartaoSemGateway : public PedidoCartao,
                               public ::testing::WithParamInterface<SemGatewayCase> {};

TEST_P(PedidoCartaoSemGateway, MakesNoGatewayCallAndClosesTheOrder) {
  // Uses the example order unchanged except for its charge type, so the type alone decides whether
  // a link is requested.
  Json p = pedidoExemplo();
  p["codigo_especie_cobranca"] = GetParam().especie;
  const auto r = postPedido(p);
  ASSERT_EQ(r.status, "1") << r.body;
  EXPECT_EQ(chamadasDeLink(), 0u);
  EXPECT_EQ(col("FECHADO"), "1");
}

INSTANTIATE_TEST_SUITE_P(Pedido, PedidoCartaoSemGateway,
                         ::testing::Values(SemGatewayCase{"CardOutsideTheGateway", "3"},
                                           SemGatewayCase{"LowerCaseCardType", "5"},
                                           SemGatewayCase{"Deposit", "4"}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvo::integration
