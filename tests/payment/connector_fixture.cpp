/*
 * Builds the world the connector tests run in: a work directory with an ERP database, whose API
 * row 1 is pointed at the canned gateway and given the client's credentials. The option builders
 * hand out the fixture's own session pools and the ERP login, while the setters and readers go
 * straight to the database, so a test can change the row before a call and inspect the log after
 * it.
 */
#include "payment/connector_fixture.h"

#include "erp/erp_database.h"

namespace trelvo::payment::test {

ConnectorFixture::ConnectorFixture() {
  dir_.initErp();
  dir_.writeConfig();
  setApiUrl(gateway_.url() + "/");
  dir_.execSql(std::string("UPDATE VELMORA_MAT_INTEGRACAO_API SET USUARIO = ' ") + kClientId +
               " ', SENHA = '" + kClientSecret + "' WHERE ID_INTEGRACAO_API = 1");
}

ConnectorOptions ConnectorFixture::connectorOptions() {
  ConnectorOptions o;
  // The options hold only the address of the pool, so a connector built from them must not outlive
  // the fixture.
  o.pools = &pools_;
  o.login = login();
  return o;
}

CheckoutOptions ConnectorFixture::checkoutOptions() {
  CheckoutOptions o;
  o.pools = &pools_;
  o.tokenPools = &tokenPools_;
  o.login = login();
  return o;
}

ConnectorLogin ConnectorFixture::login() const {
  return ConnectorLogin{dir_.databasePath(), erp::kDefaultUser, erp::kDefaultPassword};
}

void ConnectorFixture::setApiUrl(const std::string& url) {
  dir_.execSql("UPDATE VELMORA_MAT_INTEGRACAO_API SET URL = " +
               (url.empty() ? std::string("NULL") : "'" + url + "'") +
               " WHERE ID_INTEGRACAO_API = 1");
}

void ConnectorFixture::setStoredToken(const std::string& token, const std::string& validade) {
  // The two empty cases differ: an empty token is stored as '', an empty validity as NULL.
  dir_.execSql("UPDATE VELMORA_MAT_INTEGRACAO_API SET TOKEN = '" + token + "', VALIDADE_TOKEN = " +
               (validade.empty() ? "NULL" : "'" + validade + "'") + " WHERE ID_INTEGRACAO_API = 1");
}

int ConnectorFixture::logRows() const {
  return std::stoi(dir_.scalar("SELECT COUNT(*) FROM VELMORA_MAT_INTEGRACAO_LOG"));
}

// The column goes into the SELECT as written, and the newest row is the one with the highest
// ID_INTEGRACAO_LOG.
std::string ConnectorFixture::lastLog(const std::string& column) const {
  return dir_.scalar("SELECT " + column +
                     " FROM VELMORA_MAT_INTEGRACAO_LOG ORDER BY ID_INTEGRACAO_LOG DESC LIMIT 1");
}

std::string ConnectorFixture::recurso(const std::string& nome, const std::string& column) const {
  return dir_.scalar("SELECT " + column +
                     " FROM VELMORA_MAT_INTEGRACAO_RECURSO WHERE ID_INTEGRACAO_API = 1 AND "
                     "NOME_RECURSO = '" +
                     nome + "'");
}

}  // namespace trelvo::payment::test
