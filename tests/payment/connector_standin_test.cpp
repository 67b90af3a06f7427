// The connector and the token against the gateway stand-in: the token is
// obtained with the client's credentials and the link call carries it.

#include <gtest/gtest.h>

#include "gateway/gateway_sandbox.h"
#include "payment/connector_fixture.h"

namespace trelvo::payment::test {
namespace {

class ConnectorStandIn : public ConnectorFixture {
 protected:
  ConnectorStandIn() {
    sandbox::gateway::Options options;
    options.clientId = kClientId;
    options.clientSecret = kClientSecret;
    sandbox_ = std::make_unique<sandbox::gateway::GatewaySandbox>(options);
    sandbox_->start();
    setApiUrl(sandbox_->baseUrl());
    setStoredToken("", "");
  }

  // A token made current, then a link for 990 cents; returns the result.
  std::string createLink(int& status, std::string& retorno) {
    TCieloCheckout checkout(checkoutOptions());
    TDravonaCheckoutConn conn(checkout.connectorOptions());
    try {
      checkout.Autenticacao("47", kApi, conn.FDConnection());
    } catch (const std::exception& e) {
      return e.what();
    }
    nlohmann::ordered_json body;
    body["Type"] = "Asset";
    body["name"] = "Pedido (47)";
    body["price"] = "990";
    body["shipping"]["type"] = "Free";
    return conn.RequestJson(kApi, "I", conn.RetornaNomeServico(kApi, "CriarLinkPagamento"),
                            "CriarLinkPagamento", "47", body, "", status, retorno, "I",
                            TAutenticacao::OAUTH2, false, true);
  }

  std::unique_ptr<sandbox::gateway::GatewaySandbox> sandbox_;
};

TEST_F(ConnectorStandIn, TokenThenLinkCreationIsLoggedAsConcluded) {
  int status = 0;
  std::string retorno;
  ASSERT_EQ(createLink(status, retorno), "OK");
  EXPECT_EQ(status, 201);
  const auto link = nlohmann::ordered_json::parse(retorno);
  EXPECT_FALSE(link.value("id", "").empty());
  EXPECT_FALSE(link.value("shortUrl", "").empty());
  EXPECT_NE(dir_.scalar("SELECT TOKEN FROM VELMORA_MAT_INTEGRACAO_API"), "");
  ASSERT_EQ(logRows(), 1);  // the link call only: the token call is not logged
  EXPECT_EQ(lastLog("SITUACAO"), "Integração Concluida");
  EXPECT_EQ(lastLog("IDENTIFICADOR"), "INCLUSÃO");
}

TEST_F(ConnectorStandIn, WrongClientSecretFailsTheRenewal) {
  dir_.execSql("UPDATE VELMORA_MAT_INTEGRACAO_API SET SENHA = 'wrong'");
  int status = 0;
  std::string retorno;
  EXPECT_EQ(createLink(status, retorno), "Falha ao gerar novo token.");
  EXPECT_EQ(logRows(), 0);
}

TEST_F(ConnectorStandIn, RevokedTokenIsAClientPendency) {
  int status = 0;
  std::string retorno;
  ASSERT_EQ(createLink(status, retorno), "OK");
  sandbox_->revokeTokens();
  const std::string result = createLink(status, retorno);  // the stored token is still "valid"
  EXPECT_EQ(status, 401);
  EXPECT_EQ(result, ConverterMensagemParaJSON("Erro ao executar " + retorno));
  EXPECT_EQ(lastLog("SITUACAO"), "Integração Pendente (Cliente)");
  EXPECT_EQ(lastLog("JSON_RETORNO"), result);
}

}  // namespace
}  // namespace trelvo::payment::test
