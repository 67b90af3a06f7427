// The frame of TTIntegracao: creation (configuration, session data, connect
// and set-up), the borrowed connection of a call and its working sets,
// Sequence, dateServer and the error list.

#include <stdexcept>

#include "common/diag_log.h"
#include "common/text.h"
#include "db/query.h"
#include "db/secrets.h"
#include "integration/credito_statements.h"
#include "integration/database_session.h"
#include "integration/statements.h"
#include "integration/ttintegracao.h"
#include "rest/session.h"

namespace trelvo::integration {

namespace {

// The settings held when the file could not be read: the defaults, shared.
const std::shared_ptr<const db::DatabaseConfig>& defaultSettings() {
  static const auto defaults = std::make_shared<const db::DatabaseConfig>();
  return defaults;
}

// The data store entries of these settings. Sessions whose instances read
// the same settings hold one copy of them: the last settings seen on this
// thread keep theirs.
const std::shared_ptr<const rest::SessionData>& sessionEntries(
    const std::shared_ptr<const db::DatabaseConfig>& config) {
  thread_local std::shared_ptr<const db::DatabaseConfig> last;
  thread_local std::shared_ptr<const rest::SessionData> entries;
  if (last != config) {
    const db::ConnectionSettings& c = config->connection;
    entries = std::make_shared<const rest::SessionData>(
        std::initializer_list<std::pair<std::string_view, std::string_view>>{
            {"database", c.database}, {"username", c.userName}, {"password", c.password}});
    last = config;
  }
  return entries;
}

// What `work` returns; a failure of the driver reaches the caller without
// the secrets its text may hold.
template <class Work>
auto scrubbed(Work&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    throw db::DatabaseError(db::scrubSecrets(e.what()));
  }
}

}  // namespace

struct TTIntegracao::Call {
  db::PooledConnection connection;
  // Declared after the connection, so they go before it.
  std::unique_ptr<ModuleWorkingSet> tbPreCadastro;
  std::unique_ptr<ModuleWorkingSet> tbPedido;
  std::unique_ptr<ModuleWorkingSet> tbPedidoItem;
};

ModuleWorkingSet::ModuleWorkingSet(db::Connection& connection, const db::Statement& select,
                                   const db::Statement& table, std::vector<std::string> keyFields,
                                   db::ReconcileHandler onError)
    : db::WorkingSet(connection, select, table, std::move(keyFields)),
      onError_(std::move(onError)) {}

TTIntegracao::TTIntegracao(ModuleOptions options)
    : TTIntegracao(std::make_shared<const ModuleOptions>(std::move(options))) {}

TTIntegracao::TTIntegracao(std::shared_ptr<const ModuleOptions> options)
    : options_(std::move(options)) {
  conexaoBeforeConnect();
  // Connecting (and the set-up) proves the configuration: a working idle
  // connection of the pool does, or one opened and given back.
  scrubbed([this] { pools().probe(*config_); });
}

TTIntegracao::~TTIntegracao() = default;

payment::CheckoutOptions TTIntegracao::checkoutOptions() const {
  payment::CheckoutOptions o =
      options_->checkout ? *options_->checkout : payment::CheckoutOptions{};
  o.configPath = options_->configPath;
  o.login = payment::connectorLogin(config_->connection);
  return o;
}

void TTIntegracao::conexaoBeforeConnect() {
  try {
    config_ = db::readSharedDatabaseConfig(options_->configPath);
    if (rest::Session* session = rest::currentSession()) session->put(sessionEntries(config_));
  } catch (const std::exception& e) {
    // The connect goes ahead with the settings held now and reports the
    // driver's error if they do not reach the database.
    common::diagWarn("config", options_->configPath + ": " + e.what());
    if (!config_) config_ = defaultSettings();
  }
}

SessionPools& TTIntegracao::pools() const {
  return options_->pools ? *options_->pools : SessionPools::shared();
}

db::PooledConnection TTIntegracao::connect() {
  return scrubbed([this] { return pools().borrow(*config_); });
}

// Scopes nest, and only the one entered at depth 0 borrows a connection. During an order
// postPedido raises the depth to 1; a Sequence call inside raises it to 2 and back to 1, so it
// works on the order's own connection and leaves call_ alone.
TTIntegracao::CallScope::CallScope(TTIntegracao& module)
    : module_(module), outer_(module.callDepth_ == 0) {
  if (outer_) {
    // Kept local until the borrow succeeds. If connect throws, call_ stays unset and the depth
    // stays 0, and since the destructor of a half-built scope does not run, there is nothing to
    // count back.
    auto call = std::make_unique<Call>();
    call->connection = module_.connect();
    module_.call_ = std::move(call);
  }
  ++module_.callDepth_;
}

TTIntegracao::CallScope::~CallScope() {
  --module_.callDepth_;
  // The pool rolls back whatever the call left open.
  if (outer_) module_.call_.reset();
}

// Guards every access to the call's sets: outside a CallScope it throws instead of dereferencing
// null.
TTIntegracao::Call& TTIntegracao::call() {
  if (!call_) throw std::logic_error("TTIntegracao: no connection outside a call");
  return *call_;
}

db::Connection& TTIntegracao::conexao() {
  return *call().connection;
}

// Builds the set on the first request of a call and returns that same object afterwards, with the
// rows and parameters it then holds. PedidoIntake closes its two sets for this reason. The handler
// captures this, which holds because the slots live in call_, a member of the module.
ModuleWorkingSet& TTIntegracao::workingSet(std::unique_ptr<ModuleWorkingSet>& slot,
                                           const db::Statement& select, const db::Statement& table,
                                           const char* key, ReconcileMember onError) {
  if (!slot) {
    slot = std::make_unique<ModuleWorkingSet>(
        conexao(), select, table, std::vector<std::string>{key},
        [this, onError](const db::ApplyError& e) { (this->*onError)(e); });
  }
  return *slot;
}

ModuleWorkingSet& TTIntegracao::tbPreCadastro() {
  return workingSet(call().tbPreCadastro, kTbPreCadastro, kTablePreCadastro,
                    "id_entidade_pre_cadastro", &TTIntegracao::tbPreCadastroReconcileError);
}

ModuleWorkingSet& TTIntegracao::tbPedido() {
  return workingSet(call().tbPedido, kTbPedido, kTablePedido, "SEQUENCIAL_PEDIDO",
                    &TTIntegracao::tbPedidoReconcileError);
}

ModuleWorkingSet& TTIntegracao::tbPedidoItem() {
  return workingSet(call().tbPedidoItem, kTbPedidoItem, kTablePedidoItem, "sequencial_item_pedido",
                    &TTIntegracao::tbPedidoItemReconcileError);
}

// The list is created on first use, so erros() can be null until then; PedidoIntake::checarErros
// takes null as no errors.
std::vector<std::string>& TTIntegracao::criarErros() {
  if (!erros_) erros_ = std::make_unique<std::vector<std::string>>();
  return *erros_;
}

void TTIntegracao::tbPreCadastroReconcileError(const db::ApplyError& error) {
  criarErros().push_back(error.message);
}

// Only records the message. The order stops later, when PedidoIntake::checarErros turns the
// collected list into one exception.
void TTIntegracao::tbPedidoReconcileError(const db::ApplyError& error) {
  criarErros().push_back(error.message);
}

void TTIntegracao::tbPedidoItemReconcileError(const db::ApplyError& error) {
  criarErros().push_back(error.message);
}

void checarErros(TTIntegracao& module) {
  const std::vector<std::string>* erros = module.erros();
  if (!erros || erros->empty()) return;
  std::string texto;
  for (const auto& e : *erros) texto += e + "\n";
  throw std::runtime_error(texto);
}

std::int64_t novoId(TTIntegracao& module, const char* sequence) {
  return static_cast<std::int64_t>(module.Sequence(sequence));
}

double TTIntegracao::Sequence(const std::string& Nome_Sequence) {
  const std::string name = common::AllTrim(Nome_Sequence);
  try {
    CallScope scope(*this);
    return db::nextSequenceValue(conexao(), name);
  } catch (const std::exception& e) {
    // The caller sees only the contract's text; the cause (a read-only
    // file, a lost connection) goes to the operators.
    common::diagWarn("integration", "Sequence " + name + " failed: " + e.what());
    throw std::runtime_error("Sequence " + name + " não existe!");
  }
}

common::DateTime TTIntegracao::dateServer() {
  CallScope scope(*this);
  // Declared after the scope, so the query is destroyed before an outermost scope hands the
  // connection back.
  db::Query clock(conexao(), kDateServer);
  clock.open();
  return clock.fieldByName("Data").asDateTime();
}

}  // namespace trelvo::integration
