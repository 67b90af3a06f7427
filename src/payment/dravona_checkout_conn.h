#pragma once
// TDravonaCheckoutConn: makes one REST call to an outside API whose address,
// credentials and resource paths sit in the ERP's integration tables, and
// records the call in the integration log. One instance serves one
// operation on one thread.
//
// The instance has its own auto-commit database connection, opened on first
// use with the login its caller gives it, and set up like the service
// module's connections. It comes from a pool of its own, never from the one
// the caller may already hold a connection of, so a request holding a
// module connection always gets a connector one.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "db/config.h"
#include "db/pool.h"
#include "http/http_client.h"

namespace trelvo::db {
class Connection;
class SessionPools;
}  // namespace trelvo::db

namespace trelvo::payment {

enum class TAutenticacao { BASIC, OAUTH2 };
enum class TMetodo { POST, PUT, GET, DELETE, PATCH };

// Situation of a logged call, by HTTP status.
struct SituacaoIntegracao {
  const char* situacao;
  const char* ultimaMensagem;
  int resolveIntegracao;
};

// Operation letter -> method (first character: I, U, G, D, other PATCH).
TMetodo RetornaMetodo(const std::string& AOperacao);
const char* metodoHttp(TMetodo metodo);  // "POST", ...
const char* palavraLog(TMetodo metodo);  // "INCLUSÃO", ...
SituacaoIntegracao situacaoPorStatus(int statusCode);

// {"errorCode":"404","status":"Erro","message":AMensagem}, compact.
std::string ConverterMensagemParaJSON(const std::string& AMensagem);
// The expired-payment object, compact, stamped with common::clock().
std::string GeraJsonExpirado(const std::string& AIdLink);

// The database login a connector works as.
struct ConnectorLogin {
  std::string database;
  std::string userName;
  std::string password;
};

// The login of a connection's settings (those of config.ini).
ConnectorLogin connectorLogin(const db::ConnectionSettings& settings);

struct ConnectorOptions {
  // nullptr: the process's libcurl client.
  http::HttpClient* client = nullptr;
  // nullptr: the connector pools of the process (connectorPools()).
  db::SessionPools* pools = nullptr;
  // Driver, dialect, role password and pool size.
  std::string configPath = db::kDefaultConfigPath;
  // The login, the caller's own (a connector inside a REST call works as
  // its caller); unset, the connector cannot connect.
  std::optional<ConnectorLogin> login;
};

// What the last call of a connector got, for callers that branch on it;
// the result text stays what the call returns.
struct CallOutcome {
  bool sent = false;       // a request went out
  bool erpFailed = false;  // the ERP failed before the request
  http::FailureKind failure = http::FailureKind::None;
  int status = 0;  // the answer's status; 0 when none arrived
  std::string body;
};

// The pools of the connectors of the process, apart from the modules'.
db::SessionPools& connectorPools();
// The pools of the token connectors: a token renewal opens a second
// connector while the operation's connector holds its connection, so the
// two never wait on the same pool.
db::SessionPools& tokenConnectorPools();

class TDravonaCheckoutConn {
 public:
  explicit TDravonaCheckoutConn(ConnectorOptions options = {});
  ~TDravonaCheckoutConn();
  TDravonaCheckoutConn(const TDravonaCheckoutConn&) = delete;
  TDravonaCheckoutConn& operator=(const TDravonaCheckoutConn&) = delete;

  // One call, logged. Returns "OK" or the error object's text; never throws.
  std::string RequestJson(const std::string& AIdAPI, const std::string& AOperacao,
                          const std::string& AServico, const std::string& ARecurso,
                          const std::string& Aid_integracao, const nlohmann::ordered_json& AJson,
                          const std::string& AParametro, int& AStatusCode,
                          std::string& AJsonRetorno, const std::string& AMetodoLog,
                          TAutenticacao AAutenticacao, bool AVerificaVigencia, bool ADataVigente);

  // Database failures escape (e.g. "Não foi possível conectar ao banco de
  // dados." without a login).
  bool RecursoHabilitado(const std::string& AIdAPI, const std::string& ANomeRecurso);
  std::string RetornaNomeServico(const std::string& AIdAPI, const std::string& ANomeRecurso);

  static std::string RetornaOperacao(const std::string& AOperacao);
  static nlohmann::ordered_json RetornaHeadJson(const std::string& ADocumento,
                                                const std::string& AOperacao,
                                                const std::string& Aid_integracao);

  // Writes the log row, its texts and the resource row; never throws.
  void GravaLogIntegracao(const std::string& AIdAPI, const std::string& Arecurso, TMetodo AMetodo,
                          int AStatusCode, const std::string& AChave,
                          const std::string& AJson_envio, const std::string& AJson_retorno,
                          const std::string& AIdentificador = {});

  // Next value of a sequence; throws "Sequence NAME não existe!".
  double Sequence(const std::string& ANome);

  // The instance's connection, opened (and set up) on first use. Throws
  // "Não foi possível conectar ao banco de dados." when the options hold no
  // login, or the driver's message.
  db::Connection& FDConnection();
  bool connected() const { return static_cast<bool>(connection_); }
  const CallOutcome& lastCall() const { return lastCall_; }

 private:
  ConnectorOptions options_;
  db::PooledConnection connection_;
  CallOutcome lastCall_;
};

}  // namespace trelvo::payment
