#pragma once
// TCieloCheckout: the card gateway's checkout client. Each operation takes
// the order's sequence number as text and a text for the gateway's answer,
// and returns "OK" or the failure's text; none throws. One operation works
// on a connector of its own (its own auto-commit connection) and an
// instance runs one operation at a time: the order intake creates one
// instance per order, so two card orders never share an instance or its
// caller identifier.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/regional.h"
#include "db/config.h"
#include "payment/checkout_outcome.h"
#include "payment/dravona_checkout_conn.h"

namespace trelvo::db {
class Connection;
class SessionPools;
}  // namespace trelvo::db

namespace trelvo::common {
class LogSink;
}

namespace trelvo::http {
class HttpClient;
}

namespace trelvo::payment {

// The identifier of the order intake as caller; it picks the short link
// description.
inline constexpr const char* kIdentificadorTrelvoCRM = "TrelvoCRM";

struct CheckoutOptions {
  // nullptr: the process's libcurl client.
  http::HttpClient* client = nullptr;
  // nullptr: the connector pools of the process. Token connectors use
  // tokenPools (nullptr: tokenConnectorPools()).
  db::SessionPools* pools = nullptr;
  db::SessionPools* tokenPools = nullptr;
  // Driver, dialect, role password and pool size of the connectors.
  std::string configPath = db::kDefaultConfigPath;
  // nullptr: common::logSink().
  common::LogSink* log = nullptr;
  // The connectors' database login, the caller's; unset, no operation can
  // connect.
  std::optional<ConnectorLogin> login;
};

// Blocks until `n` operations wait for another's token renewal of this API
// (tests).
void waitForTokenRenewalWaiters(const std::string& AIdIntegracaoAPI, std::size_t n);

class TCieloCheckout {
 public:
  explicit TCieloCheckout(CheckoutOptions options = {});
  ~TCieloCheckout();
  TCieloCheckout(const TCieloCheckout&) = delete;
  TCieloCheckout& operator=(const TCieloCheckout&) = delete;

  // Names the calling system; "TrelvoCRM" selects the short description.
  std::string vIdentificador;

  // Payment links.
  std::string CriarLinkPagamento(const std::string& AIdPedido, std::string& AJsonRetorno);
  std::string AtualizarLinkPagamento(const std::string& AIdPedido, std::string& AJsonRetorno);
  std::string ConsultarLinkPagamento(const std::string& AIdPedido, std::string& AJsonRetorno);
  std::string ExcluirLinkPagamento(const std::string& AIdPedido, std::string& AJsonRetorno);

  // Payment status, capture and cancellation.
  std::string ConsultarPagamentoIDLink(const std::string& AIdPedido, std::string& AJsonRetorno);
  std::string ConsultarPagamentoCheckoutOrderNumber(const std::string& AIdPedido,
                                                    std::string& AJsonRetorno);
  std::string CapturarTransacao(const std::string& AIdPedido, std::string& AJsonRetorno);
  std::string CancelarTransacao(const std::string& AIdPedido, std::string& AJsonRetorno);

  // The value of the first member `value` found in the JSON text `json`.
  static std::string getCamposJsonString(const std::string& json, const std::string& value);
  // Status name -> number (0 for an unknown name).
  static int RetornaStatusCode(const std::string& AStatus);

  // Makes sure the stored token is current, renewing it through a second
  // connector when it has expired; the new token is stored on
  // AFDConnection. Throws "Falha ao gerar novo token." on any failure of a
  // renewal. Renewals of one API inside the process are serialised: the
  // first renews, the others then find the new token.
  void Autenticacao(const std::string& AIdPedido, const std::string& AIdIntegracaoAPI,
                    db::Connection& AFDConnection);

  // Internal steps, public for tests.
  void AtualizaPercAcrescPreAutorizacao(const std::string& AIdPedido,
                                        db::Connection& AFDConnection);
  bool ValidaDataVigenciaLink(const std::string& AIdPedido, db::Connection& AFDConnection);
  void ProcessaRetornoLinkPagamentoCielo(const std::string& AIdPedido,
                                         const std::string& AJsonRetorno,
                                         const std::string& AOperacao,
                                         db::Connection& AFDConnection);
  void ProcessaRetornoConultaPagamentoIDLink(const std::string& AIdPedido,
                                             const std::string& AJsonRetorno,
                                             const std::string& AOperacao,
                                             db::Connection& AFDConnection);
  void ProcessaRetornoConsultaPagamentoCheckoutOrderNumber(const std::string& AIdPedido,
                                                           const std::string& AJsonRetorno,
                                                           const std::string& AOperacao,
                                                           db::Connection& AFDConnection);
  void ProcessaRetornoCapturaTransacao(const std::string& AIdPedido,
                                       const std::string& AJsonRetorno,
                                       const std::string& AOperacao, std::int64_t AValorNota,
                                       db::Connection& AFDConnection);

  // A connector for one operation, with this instance's client and pools.
  ConnectorOptions connectorOptions() const;
  ConnectorOptions tokenConnectorOptions() const;
  const CheckoutOptions& options() const { return options_; }

  // How the last operation ended (its result text is what it returned).
  const CheckoutOutcome& lastOutcome() const { return outcome_; }
  // Set by the operation frame and the token renewal.
  CheckoutOutcome& outcome() { return outcome_; }

 private:
  // Obtains a new token or throws. Leaves no integration-log row.
  struct NovoToken {
    std::string accessToken;
    std::string tokenType;
    common::DateTime validade;
  };
  NovoToken GetToken(const std::string& AIdPedido, const std::string& AIdIntegracaoAPI);

  CheckoutOptions options_;
  CheckoutOutcome outcome_;
};

}  // namespace trelvo::payment
