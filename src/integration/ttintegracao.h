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
// What one intake call works with (its request, lookups, credit assessment
// and working values) belongs to that call's own state, not to the module.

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
  // With the options of its registration, which all its instances share.
  explicit TTIntegracao(std::shared_ptr<const ModuleOptions> options);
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

 private:
  struct Call;
  using ReconcileMember = void (TTIntegracao::*)(const db::ApplyError&);

  void tbPreCadastroReconcileError(const db::ApplyError& error);
  void tbPedidoReconcileError(const db::ApplyError& error);
  void tbPedidoItemReconcileError(const db::ApplyError& error);

  void conexaoBeforeConnect();
  Call& call();
  // The working set of the running call, created on first use.
  ModuleWorkingSet& workingSet(std::unique_ptr<ModuleWorkingSet>& slot, const db::Statement& select,
                               const db::Statement& table, const char* key,
                               ReconcileMember onError);
  SessionPools& pools() const;
  // Borrows a set-up connection; errors carry no password.
  db::PooledConnection connect();

  // Shared: the registration's options, and the settings read at creation
  // with every instance that read the same (an idle session's instance is
  // a few pointers).
  std::shared_ptr<const ModuleOptions> options_;
  std::shared_ptr<const db::DatabaseConfig> config_;
  std::unique_ptr<std::vector<std::string>> erros_;
  std::unique_ptr<Call> call_;
  int callDepth_ = 0;
};

// Throws the text of the module's error list (each message followed by a
// line break) when it holds any.
void checarErros(TTIntegracao& module);
// Draws the next number of a sequence as an identifier.
std::int64_t novoId(TTIntegracao& module, const char* sequence);

// Registers TTIntegracao under its name with the Session life cycle.
void registerTTIntegracao(rest::DSServer& server);
void registerTTIntegracao(rest::DSServer& server, ModuleOptions options);

}  // namespace trelvo::integration
