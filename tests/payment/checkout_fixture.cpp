#include "payment/checkout_fixture.h"

#include "erp/erp_database.h"

namespace trelvo::payment::checkout_test {

namespace {

sandbox::gateway::Options gatewayOptions() {
  sandbox::gateway::Options o;
  // The same secret goes into the ERP's gateway row, so the two sides agree.
  o.clientSecret = kClientSecret;
  return o;
}

}  // namespace

CheckoutFixture::CheckoutFixture() : gateway_(gatewayOptions()) {
  gateway_.start();
  erp::InitOptions init;
  init.password = kDbPassword;
  init.rolePassword = kRolePassword;
  init.gatewayUrl = gateway_.baseUrl();
  init.gatewayPassword = kClientSecret;
  erp::initDatabase(dir_.databasePath(), init);
  dir_.writeConfig({{"Password", kDbPassword}, {"RolePassword", kRolePassword}});
  login_ = ConnectorLogin{dir_.databasePath(), erp::kDefaultUser, kDbPassword};
}

CheckoutFixture::~CheckoutFixture() {
  gateway_.stop();
}

CheckoutOptions CheckoutFixture::options() const {
  CheckoutOptions o;
  o.configPath = (dir_.path() / "config.ini").string();
  o.login = login_;
  return o;
}

std::string CheckoutFixture::addCardOrder(int seq, int numero, int especie) const {
  std::string s = std::to_string(seq);
  dir_.execSql(
      "INSERT INTO VELMORA_VEN_PEDIDO (SEQUENCIAL_PEDIDO, CODIGO_EMPRESA, NUMERO_PEDIDO, SITUACAO,"
      " CODIGO_CLIENTE, DATA_EMISSAO, DATA_ENTREGA, VALOR, ID_ESPECIE_COBRANCA,"
      " SEQUENCIAL_CONDICAO_PAGAMENTO) VALUES (" +
      s + ", 1, " + std::to_string(numero) +
      ", 'A', 1001, '2024-06-03 00:00:00', '2024-06-10 00:00:00', 100, " + std::to_string(especie) +
      ", 1);"
      "INSERT INTO VELMORA_VEN_ITEM_PEDIDO (SEQUENCIAL_ITEM_PEDIDO, SEQUENCIAL_PEDIDO,"
      " SEQUENCIAL_PRODUTO, QUANTIDADE, TIPO_UNIDADE_MEDIDA, VALOR_UNITARIO, EXPEDIDO) VALUES (" +
      std::to_string(seq * 10) + ", " + s + ", 3, 10, NULL, 3.5, 0), (" +
      std::to_string(seq * 10 + 1) + ", " + s + ", 4, 10, NULL, 6.5, 0);");
  return s;
}

int CheckoutFixture::count(const std::string& table, const std::string& where) const {
  return std::stoi(dir_.scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where));
}

std::string CheckoutFixture::order(const std::string& seq, const std::string& column) const {
  return dir_.scalar("SELECT " + column +
                     " FROM VELMORA_VEN_PEDIDO WHERE SEQUENCIAL_PEDIDO = " + seq);
}

std::string CheckoutFixture::history(const std::string& seq, const std::string& column) const {
  return dir_.scalar("SELECT " + column +
                     " FROM VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO WHERE SEQUENCIAL_PEDIDO = " +
                     seq + " ORDER BY ID_HISTORICO_TRANSACAO_CARTAO DESC LIMIT 1");
}

std::size_t CheckoutFixture::gatewayRequests(const std::string& pathPrefix) const {
  std::size_t n = 0;
  for (const auto& r : gateway_.requests()) {
    // A match only at position 0 counts, so requests for one link under the prefix are included.
    if (r.path.rfind(pathPrefix, 0) == 0) ++n;
  }
  return n;
}

}  // namespace trelvo::payment::checkout_test
