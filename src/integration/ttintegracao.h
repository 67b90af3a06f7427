#pragma once
// TTIntegracao: the service module behind /datasnap/rest/TTIntegracao. One
// instance per REST session; its four public operations are exposed over
// REST (GET PreCadastro/{Key}, POST PreCadastro, GET Pedido/{Key}, POST
// Pedido).
//
// Creating an instance reads ./config.ini, stores the credentials in the
// session's data store, connects and runs the session set-up; a failure
// there fails the creation with the driver's message. An idle instance
// holds no connection: each call borrows one from the pool for its length
// (CallScope), and the working sets live on that connection for the call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/decimal.h"
#include "common/regional.h"
#include "db/config.h"
#include "db/pool.h"
#include "db/working_set.h"
#include "payment/cielo_checkout.h"
#include "rest/server_class.h"

namespace trelvo::db {
class SessionPools;
}

namespace trelvo::integration {

using SessionPools = db::SessionPools;

struct ModuleOptions {
  // Read at creation, relative to the working directory of that moment.
  std::string configPath = db::kDefaultConfigPath;
  // nullptr: the pools of the process.
  SessionPools* pools = nullptr;
  // The card checkout's seams (HTTP client, connector pools, log), owned by
  // the caller; nullptr: the process's. Its configuration file and login
  // are the module's. A pointer: every session holds its module's options.
  const payment::CheckoutOptions* checkout = nullptr;
};

// A working set whose refused rows always go to the module's handler.
class ModuleWorkingSet : public db::WorkingSet {
 public:
  ModuleWorkingSet(db::Connection& connection, const db::Statement& select,
                   const db::Statement& table, std::vector<std::string> keyFields,
                   db::ReconcileHandler onError);
  // Writes every pending row; returns the number refused.
  std::size_t applyUpdates() { return WorkingSet::applyUpdates(onError_); }

 private:
  db::ReconcileHandler onError_;
};

class TTIntegracao : public rest::ServerObject {
 public:
  // The checkout client's options for a call of this module: the module's
  // seams and configuration file, and the login the module connected with.
  payment::CheckoutOptions checkoutOptions() const;

  // Connects (see above); throws with the driver's message.
  explicit TTIntegracao(ModuleOptions options = {});
  ~TTIntegracao() override;

  // Keeps a connection borrowed for its lifetime; nested scopes share the
  // outer one. Working sets and conexao() are valid only inside a scope.
  class CallScope {
   public:
    explicit CallScope(TTIntegracao& module);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    TTIntegracao& module_;
    bool outer_;
  };

  // Reads a pre-registration by the CRM's customer identifier: its rows as
  // a JSON array, null when none or for a null key.
  rest::Json PreCadastro(const std::optional<std::string>& Key);
  // Reads an order: the key is accepted and not used; the answer is null.
  rest::Json Pedido(const std::string& Key);
  // The pre-registration intake; its result object is returned unchanged.
  rest::Json updatePreCadastro(const rest::Json& jsonObj);
  // The order intake; its result object is returned unchanged.
  rest::Json updatePedido(const rest::Json& jsonObj);

  // Next value of a named database sequence; any failure (a name that is
  // not a plain identifier included) throws "Sequence <name> não existe!".
  double Sequence(const std::string& Nome_Sequence);
  // The database server's clock.
  common::DateTime dateServer();

  // The connection of the running call.
  db::Connection& conexao();
  ModuleWorkingSet& tbPreCadastro();
  ModuleWorkingSet& tbPedido();
  ModuleWorkingSet& tbPedidoItem();

  // Messages of rows refused while applying; nullptr until a write
  // operation creates the list (criarErros).
  std::vector<std::string>* erros() { return erros_.get(); }
  std::vector<std::string>& criarErros();

  void tbPreCadastroReconcileError(const db::ApplyError& error);
  void tbPedidoReconcileError(const db::ApplyError& error);
  void tbPedidoItemReconcileError(const db::ApplyError& error);

  // ---- Credit-limit assessment (credito.cpp) and order reference lookups
  // (consultas_pedido.cpp). Valid inside a CallScope; the queries belong to
  // the running call and stay open after use, as the intake expects.

  // True when the order, at its running value, still fits the customer's
  // available credit and its daily or per-order limit. The credit query
  // takes the company, order, customer, emission date and payment condition
  // from the current row of tbPedido(); the limit type comes from
  // tbCliente() as last opened ("D": daily limit, anything else: per order).
  bool possuiLimiteDeCredito(const common::Decimal& valorPendenteItem, const std::string& cliente,
                             const std::string& categoria, const std::string& pedido,
                             const common::DateTime& dataEmissao);
  // Re-opens the credit and category queries; must run first in an assessment.
  bool UltrapassouLimiteCredito(const common::Decimal& valorPendenteItem,
                                const std::string& categoria);
  bool UltrapassouLimiteDia(const common::Decimal& valorPendenteItem, const std::string& cliente,
                            const std::string& pedido, const common::DateTime& dataEmissao);
  bool UltrapassouLimitePedido(const common::Decimal& valorPendenteItem);

  // Payment condition by code; throws "Condição pagamento não encontrada".
  std::int64_t SeqCondicaoPagamento(const std::string& codigoCondicaoPagamento);
  // Sales region of a customer, 0 when unknown; re-opens tbCliente() for it.
  std::int64_t regiaoVenda(const std::string& cliente);
  // Delivery place of a customer by the place code; nullopt when unknown.
  std::optional<std::int64_t> localEntrega(const std::string& cliente,
                                           const std::string& local_cliente);
  // Product by code (converted to a number with the regional settings, whose
  // failure propagates); throws "Produto não encontrado".
  std::int64_t SeqProduto(const std::string& codigoProduto);
  // Throws "Espécie de cobrança não encontrada" for an unknown billing type.
  void validaEspecieCobranca(const std::string& codigoEspecieCobranca);
  // Throws "Não é possível criar o pedido para a condição de pagamento " +
  // code for exactly "999"; any other code passes untouched.
  void verificaCondicao999(const std::string& codigoCondicaoPagamento);

  // "select c.sequencial_regiao_venda , TIPO_LIMITE_PEDIDO ..." by
  // "codigo_cliente"; the intake binds and opens it for the order's customer.
  db::Query& tbCliente();
  db::Query& tbLocalEntrega();
  db::Query& tbValidaEspecieCobranca();
  db::Query& Q_Categoria();
  db::Query& Q_Pedidos_Dia();
  db::Query& Q_Credito_Cliente();
  // ---- end of the credit assessment and lookups

 private:
  struct Call;
  using ReconcileMember = void (TTIntegracao::*)(const db::ApplyError&);

  void conexaoBeforeConnect();
  Call& call();
  // The working set of the running call, created on first use.
  ModuleWorkingSet& workingSet(std::unique_ptr<ModuleWorkingSet>& slot, const db::Statement& select,
                               const db::Statement& table, const char* key,
                               ReconcileMember onError);
  // A query of the running call, created on first use (credit and lookups).
  db::Query& moduleQuery(std::unique_ptr<db::Query>& slot, const db::Statement& statement);
  // Borrows a set-up connection; errors carry no password.
  db::PooledConnection connect();

  ModuleOptions options_;
  db::DatabaseConfig config_;
  std::unique_ptr<std::vector<std::string>> erros_;
  std::unique_ptr<Call> call_;
  int callDepth_ = 0;
};

// Registers TTIntegracao under its name with the Session life cycle.
void registerTTIntegracao(rest::DSServer& server);
void registerTTIntegracao(rest::DSServer& server, ModuleOptions options);

}  // namespace trelvo::integration
