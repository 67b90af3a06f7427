// TDravonaCheckoutConn: its connection and the outbound call.

#include "payment/dravona_checkout_conn.h"

#include <exception>
#include <stdexcept>

#include "common/diag_log.h"
#include "common/regional.h"
#include "db/erp_session.h"
#include "db/query.h"
#include "db/secrets.h"
#include "http/http_client.h"
#include "payment/connector_statements.h"

namespace trelvo::payment {

namespace {

// Makes the outbound gateway calls of a checkout operation and reports how each ended. A connector
// borrows a database connection when first needed and keeps it for its lookups. RequestJson reads
// the address and credentials from the API row, sends the request, judges the reply and logs it.
// The service name it needs comes from RetornaNomeServico, so that lookup goes first. lastCall_
// keeps the raw outcome beside the result text, which lets GetToken tell gateway, ERP and refusal
// apart.
constexpr const char* kSemConexao = "Não foi possível conectar ao banco de dados.";
constexpr const char* kUrlNaoInformada = "URL API não informado.";
constexpr const char* kErroAoExecutar = "Erro ao executar ";

// A failure of the call itself, as opposed to one of the code around it.
class FalhaChamada : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decides only what is sent: for the other methods RequestJson still serialises the JSON and
// passes it to the integration log.
bool enviaCorpo(TMetodo metodo) {
  return metodo == TMetodo::POST || metodo == TMetodo::PUT || metodo == TMetodo::PATCH;
}

}  // namespace

ConnectorLogin connectorLogin(const db::ConnectionSettings& settings) {
  return {settings.database, settings.userName, settings.password};
}

db::SessionPools& connectorPools() {
  static db::SessionPools pools;
  return pools;
}

// Kept apart from connectorPools() because a token connector is opened while the operation still
// holds its own connection; the second borrow then does not draw on the pool that operations are
// using.
db::SessionPools& tokenConnectorPools() {
  static db::SessionPools pools;
  return pools;
}

TDravonaCheckoutConn::TDravonaCheckoutConn(ConnectorOptions options)
    : options_(std::move(options)) {}

TDravonaCheckoutConn::~TDravonaCheckoutConn() = default;

// Borrows on the first call and returns the same connection afterwards. A failed borrow leaves
// connection_ unset, so a later call tries again.
db::Connection& TDravonaCheckoutConn::FDConnection() {
  if (connection_) return *connection_;
  // The credentials are the caller's, so the connector works as the same
  // database user; the rest of the settings (driver, dialect, role
  // password) come from the configuration file.
  if (!options_.login) throw db::DatabaseError(kSemConexao);
  // Works on a copy, since the fields are moved out below and options_.login must stay whole for
  // another attempt.
  ConnectorLogin login = *options_.login;
  db::DatabaseConfig config = db::readDatabaseConfig(options_.configPath);
  config.connection.database = std::move(login.database);
  config.connection.userName = std::move(login.userName);
  config.connection.password = std::move(login.password);
  db::SessionPools& pools = options_.pools ? *options_.pools : connectorPools();
  try {
    connection_ = pools.borrow(config);
  } catch (const std::exception& e) {
    // The text of a connection error can end up in an operation's result, so secrets are removed
    // before it is rethrown.
    throw db::DatabaseError(db::scrubSecrets(e.what()));
  }
  return *connection_;
}

bool TDravonaCheckoutConn::RecursoHabilitado(const std::string& AIdAPI,
                                             const std::string& ANomeRecurso) {
  db::Query recurso(FDConnection(), kRecursoAPI);
  recurso.bind("IDIntegracaoAPI", AIdAPI, db::FieldCategory::Text);
  recurso.bind("NomeRecurso", ANomeRecurso, db::FieldCategory::Text);
  recurso.open();
  return !recurso.isEmpty();
}

std::string TDravonaCheckoutConn::RetornaNomeServico(const std::string& AIdAPI,
                                                     const std::string& ANomeRecurso) {
  const std::int64_t idApi = common::regional().toInt64(AIdAPI);
  db::Query recurso(FDConnection(), kRecursoAPI);
  recurso.bind("IDIntegracaoAPI", idApi, db::FieldCategory::Integer);
  recurso.bind("NomeRecurso", ANomeRecurso, db::FieldCategory::Text);
  recurso.open();
  // Without a row the resource's own name serves as the path. Among rows whose names differ only
  // in letter case, the lowest id_integracao_recurso wins through the statement's ORDER BY.
  if (recurso.isEmpty()) return ANomeRecurso;
  return recurso.fieldByName("stored_procedure").asText();
}

// Returns "OK" or the failure as JSON text. AStatusCode is written only when the URL is absent or
// a reply below 500 arrives; otherwise it keeps the caller's value, so callers must initialise it,
// as GetToken does with 0.
std::string TDravonaCheckoutConn::RequestJson(
    const std::string& AIdAPI, const std::string& AOperacao, const std::string& AServico,
    const std::string& ARecurso, const std::string& Aid_integracao,
    const nlohmann::ordered_json& AJson, const std::string& AParametro, int& AStatusCode,
    std::string& AJsonRetorno, const std::string& AMetodoLog, TAutenticacao AAutenticacao,
    bool AVerificaVigencia, bool ADataVigente) {
  AJsonRetorno.clear();
  lastCall_ = {};
  std::string resultado = "OK";
  try {
    // Both letters are resolved outside the inner try, so an exception here returns a failure text
    // without a log row.
    const TMetodo metodo = RetornaMetodo(AOperacao);
    const TMetodo metodoLog = RetornaMetodo(AMetodoLog);
    // The replace handler substitutes invalid UTF-8 in the order's texts; the default handler
    // would throw and stop the call.
    const std::string enviado =
        AJson.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    try {
      db::Query api(FDConnection(), kDadosAPIConexao);
      api.bind("id_integracao_api", AIdAPI, db::FieldCategory::Text);
      api.open();
      if (api.isEmpty() || api.fieldByName("url").isNull()) {
        // No request goes out in this case and lastCall_.sent stays false, although the caller
        // sees status 500.
        AStatusCode = 500;
        AJsonRetorno = ConverterMensagemParaJSON(kUrlNaoInformada);
        throw FalhaChamada(kUrlNaoInformada);
      }

      // Everything of the request is built afresh for each call.
      http::OutboundRequest request;
      request.method = metodoHttp(metodo);
      const std::string caminho = AParametro.empty() ? AServico : AServico + "/" + AParametro;
      // kDadosAPIConexao strips one trailing "/" from the URL, so this separator is not doubled.
      // Service "a/b" with parameter "42" gives the path "a/b/42"; with an empty parameter it is
      // "a/b".
      request.url = api.fieldByName("url").asText() + "/" + caminho;
      if (AAutenticacao == TAutenticacao::BASIC) {
        request.useBasic = true;
        request.basicUser = api.fieldByName("usuario").asText();
        request.basicPassword = api.fieldByName("senha").asText();
      } else {
        request.bearerToken = api.fieldByName("token").asText();
      }
      if (enviaCorpo(metodo)) {
        request.sendBody = true;
        request.body = enviado;
        request.headers.emplace_back("Content-Type", "application/json");
      }

      http::HttpClient& client =
          options_.client ? *options_.client : http::CurlHttpClient::shared();
      const http::OutboundResponse response = client.perform(request);
      // Set once perform returns, even when it reports a transport failure, so it does not mean
      // that a reply arrived.
      lastCall_.sent = true;
      lastCall_.failure = response.failure;
      lastCall_.status = response.status;
      lastCall_.body = response.body;
      // A transport failure or, say, a 503 gives the caller only the general error text; the
      // status and body remain in lastCall_.
      if (response.failure != http::FailureKind::None || response.status >= 500) {
        common::diagWarn("payment", "gateway call failed: " + ARecurso + " " + request.method +
                                        " " + caminho + ": " +
                                        (response.failure == http::FailureKind::None
                                             ? "status " + std::to_string(response.status)
                                             : std::string(failureKindName(response.failure)) +
                                                   " (" + response.failureText + ")"));
        throw FalhaChamada(kErroAoExecutar);
      }
      // Assigned before the status check, so after a 400 the caller still gets the raw body and
      // status along with the failure text.
      AJsonRetorno = response.body;
      AStatusCode = response.status;
      bool expirado = false;
      if (response.status >= 300) {
        // An empty 404 for a link known to be past its validity counts as an answer: the caller
        // gets "OK", status 404 and generated JSON. Other replies from 300 to 499 are failures,
        // including a 404 with a body.
        if (AVerificaVigencia && response.body.empty() && response.status == 404 && !ADataVigente) {
          AJsonRetorno = GeraJsonExpirado("");
          expirado = true;
        } else {
          common::diagWarn("payment", "gateway refused: " + ARecurso + " " + request.method + " " +
                                          caminho + ": status " + std::to_string(response.status));
          throw FalhaChamada(kErroAoExecutar + response.body);
        }
      }
      GravaLogIntegracao(AIdAPI, ARecurso, metodoLog, AStatusCode, Aid_integracao, enviado,
                         expirado ? std::string() : response.body);
    } catch (const std::exception& e) {
      // Marks a database failure, which GetToken reports as OutcomeKind::Erp instead of a refusal
      // when nothing was sent.
      if (dynamic_cast<const db::DbError*>(&e)) lastCall_.erpFailed = true;
      resultado = ConverterMensagemParaJSON(e.what());
      GravaLogIntegracao(AIdAPI, ARecurso, metodoLog, AStatusCode, Aid_integracao, enviado,
                         resultado);
    }
  } catch (const std::exception& e) {
    // Also receives what the log write in the handler above throws; that message then replaces the
    // earlier failure text.
    resultado = ConverterMensagemParaJSON(e.what());
  }
  return resultado;
}

}  // namespace trelvo::payment
