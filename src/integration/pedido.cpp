#include "integration/pedido.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/keyed_mutex.h"
#include "common/log_document.h"
#include "common/log_sink.h"
#include "common/text.h"
#include "db/connection.h"
#include "db/query.h"
#include "integration/bloqueio_pedido.h"
#include "integration/intake_outcome.h"
#include "integration/monitoragem.h"
#include "integration/pedido_intake.h"
#include "integration/pedido_request.h"
#include "integration/pedido_statements.h"
#include "integration/request_members.h"

namespace trelvo::integration {

namespace {

common::KeyedMutex& pedidosEmCurso() {
  static common::KeyedMutex locks;
  return locks;
}

common::KeyedMutex& clientesEmCurso() {
  static common::KeyedMutex locks;
  return locks;
}

// A customer code as a key: "0123" and "123" name one customer.
std::string chaveCliente(const std::string& codigo) {
  const auto numero = common::parseInteger<std::int64_t>(codigo, common::kSpaces);
  return numero ? std::to_string(*numero) : codigo;
}

// What the first phase must hold alone: the customers whose side records it
// may insert and whose credit it may assess (the order's customer, the
// ship-to customer when read, and the stored order's customer when the
// order is posted again), and their networks, whose orders of the day a
// daily limit sums: a network is named by its headquarters' cgc, which a
// branch holds as its cgc_matriz.
// Locks are taken before the steps that refuse a missing key: an absent
// member reads as empty here.
std::vector<std::string> chavesDoPedido(db::Connection& conexao, const PedidoRequest& pedido) {
  const std::string& codPdv = pedido.codPdv.textoOuVazio();
  std::vector<std::string> keys{chaveCliente(codPdv)};
  if (pedido.codPedidoCliente.textoOuVazio().empty()) {
    const std::string& remessa = pedido.codClienteContaOrdem.textoOuVazio();
    if (!remessa.empty()) keys.push_back(chaveCliente(remessa));
  }
  db::Query clientes(conexao, kRedeCliente);
  const auto cliente = common::parseInteger<std::int64_t>(codPdv, common::kSpaces);
  clientes.bind(kCodigoClienteParam, cliente ? db::Value(*cliente) : db::Value(),
                db::FieldCategory::Integer);
  clientes.bind(kIdIntegracaoParam, pedido.idPedidoTrelvo.textoOuVazio(), db::FieldCategory::Text);
  clientes.open();
  for (; !clientes.eof(); clientes.next()) {
    keys.push_back(chaveCliente(clientes.fieldByName("codigo_cliente").asText()));
    for (const char* coluna : {"cgc", "cgc_matriz"}) {
      const std::string cgc = clientes.fieldByName(coluna).asText();
      if (!cgc.empty()) keys.push_back("rede " + cgc);
    }
  }
  return keys;
}

}  // namespace

void primeiraFase(ChamadaPedido& c) {
  verificarCliente(c);
  lerParametrosVendas(c);
  checarClienteInativo(c);
  detectarRepeticao(c);
  validarEspecieCobranca(c);
  especieCobrancaCliente(c);
  clienteRepresentante(c);
  abrirUsuario(c);
  if (c.tbPedido.isEmpty()) inserirCabecalho(c);
  checarErros(c);
  inserirItens(c);
}

void segundaFase(ChamadaPedido& c) {
  cobrancaCartao(c);
  fecharPedido(c);
}

namespace {

// Both phases, on the call's connection. The order's lock and transaction
// are the caller's: its failure handler rolls back, and logs so, while
// other posts of the order still wait.
void executar(TTIntegracao& module, const PedidoRequest& pedido,
              std::optional<BloqueioPedido>& pedidoLock,
              std::optional<db::Transaction>& transacao) {
  db::Connection& conexao = module.conexao();
  // In this process and in the ERP, so that a post to another server
  // waits as well.
  pedidoLock.emplace(pedidosEmCurso(), conexao, EspacoBloqueio::Pedido,
                     std::vector<std::string>{pedido.idPedidoTrelvo.textoOuVazio()});
  // Each call starts with an empty list, also on a session reused for
  // many orders.
  module.criarErros().clear();
  std::optional<BloqueioPedido> clienteLock;
  clienteLock.emplace(clientesEmCurso(), conexao, EspacoBloqueio::Cliente,
                      chavesDoPedido(conexao, pedido));
  // The lookups and credit queries ahead of the first write run beside
  // other orders' writes. The locks above keep orders of one customer,
  // of one network, and posts of one order apart; they are taken before
  // the transaction begins.
  transacao.emplace(conexao);
  log("Iniciando Rotina...");
  ChamadaPedido chamada(module, pedido, [&transacao] {
    transacao->commit();
    transacao.reset();
  });
  primeiraFase(chamada);
  // The closing goes on in a transaction of its own; nothing is locked
  // until its update, so the checkout's own connection writes the link
  // while the gateway is called.
  transacao->commitAndContinue();
  clienteLock.reset();
  log("Commit Final Pedido: " + std::to_string(chamada.seqPedido));

  log("Inicia nova transação");
  segundaFase(chamada);
  transacao->commit();
  transacao.reset();
  log("Commit final da integração");
}

}  // namespace

rest::Json postPedido(TTIntegracao& module, const rest::Json& jsonObj) {
  // Every member is read here, once; a step that needs an absent one fails.
  const PedidoRequest pedido(jsonObj);
  common::JournaledCall journaled(common::IntakeOperation::Pedido,
                                  pedido.idPedidoTrelvo.textoOuVazio());
  std::optional<std::string> falha;
  log("PostPedido...");
  rest::Json jsResultado = rest::Json::object();
  {
    // The call's connection is borrowed under the failure handler: a
    // database that cannot be reached fails the order like any other step.
    std::optional<TTIntegracao::CallScope> scope;
    std::optional<BloqueioPedido> pedidoLock;
    std::optional<db::Transaction> transacao;
    try {
      scope.emplace(module);
      executar(module, pedido, pedidoLock, transacao);
      jsResultado = respostaSucesso();
    } catch (const std::exception& e) {
      // Rolled back here, before the log says so; a connection left in
      // doubt is dropped by the pool.
      transacao.reset();
      // Without the order's identifier there is no failure text to give;
      // the call then ends as an error of the REST layer.
      falha = failureKind(e, scope ? &module.conexao() : nullptr);
      responderFalha(jsResultado, e, [&pedido](const std::string& motivo) {
        return mensagemFalhaPedido(pedido.idPedidoTrelvo.texto(), motivo);
      });
    }
  }
  countOutcome("pedido", "Order calls by answer status.", jsResultado, journaled, falha);
  common::logDocuments().request(kLogPedidoPrefix, common::toLocal(common::clock().now()));
  return jsResultado;
}

}  // namespace trelvo::integration
