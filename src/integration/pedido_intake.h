#pragma once
// The order intake's steps, each a small function, in the order they run.
// One PedidoIntake serves one call: its datasets, working values and
// checkout instance are made for the call and go with it, so a session that
// posts many orders starts each one fresh.
//
// First phase (one transaction, "Commit Final Pedido"): verificarCliente,
// lerParametrosVendas, checarClienteInativo, detectarRepeticao,
// validarEspecieCobranca, especieCobrancaCliente, clienteRepresentante,
// abrirUsuario, inserirCabecalho, checarErros, inserirItens. Second phase
// (a second transaction): cobrancaCartao, fecharPedido.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/decimal.h"
#include "db/query.h"
#include "db/working_set.h"
#include "integration/ttintegracao.h"
#include "rest/server_class.h"

namespace trelvo::integration {

// The datasets of one order call, on the call's connection.
struct PedidoSets {
  explicit PedidoSets(db::Connection& conexao);

  db::Query Q_VerificaClienteInativo;
  db::Query tbParametrosVendas;
  db::Query tbPedidoIntegracao;
  db::Query tbEspecieCobranca;
  db::WorkingSet tbEspecieCobrancaCliente;
  db::Query Q_ConsultaCliente;
  db::WorkingSet tbClienteRepre;
  db::WorkingSet tbClienteRemessa;
  db::Query tbUser;
  db::Query Q_PesoLiquidoProduto;
};

class PedidoIntake {
 public:
  // commitPrimeiraFase: commits the running transaction (the repeated-order
  // path commits its change before it refuses).
  PedidoIntake(TTIntegracao& module, const rest::Json& pedido,
               std::function<void()> commitTransacao);

  // Up to the stored items (one transaction).
  void primeiraFase();
  // The card payment link and the closing update (a second transaction).
  void segundaFase();

  std::int64_t seqPedido() const { return seqPedido_; }
  // The second phase asks the card gateway for a payment link.
  bool pedeLinkCartao();

  // Step parts, in order.
  void verificarCliente();
  void lerParametrosVendas();
  void checarClienteInativo();
  void detectarRepeticao();
  void validarEspecieCobranca();
  void especieCobrancaCliente();
  void clienteRepresentante();
  void abrirUsuario();
  void inserirCabecalho();
  void inserirItens();
  void cobrancaCartao();
  void fecharPedido();

 private:
  std::string campo(std::string_view key) const;  // a member that must be present
  void checarErros() const;
  void repeticaoComItens();
  void abrirClienteEEspecie(const std::string& codigoCliente);
  void colunaRemessa(db::WorkingSet& cabecalho);
  void vincularRemessa(const std::string& codigoRemessa);
  // An active link of the customer to the order's agent exists.
  bool vinculoAtivo(const std::string& codigoCliente);
  void inserirVinculo(db::WorkingSet& tb, const std::string& codigoCliente);
  // Item stage parts.
  void inserirItem(const rest::Json& item, const common::Decimal& quantidade);
  common::Decimal valorDoItem(const rest::Json& item, const common::Decimal& quantidade);
  void avaliarCredito();
  void aplicarPedido();

  TTIntegracao& module_;
  const rest::Json& pedido_;
  std::function<void()> commitTransacao_;
  PedidoSets sets_;
  ModuleWorkingSet& tbPedido_;
  ModuleWorkingSet& tbPedidoItem_;

  // Working values of the call.
  std::int64_t seqPedido_ = 0;
  double vTipoFrete_ = 0;
  bool pedidoNovo_ = false;
  std::string tipoEspecie_;
  // Item stage.
  int numItem_ = 0;
  common::Decimal qtdTotalItemOriginal_;
  common::Decimal qtdTotalItem_;
  common::Decimal valorTotalItem_;
};

}  // namespace trelvo::integration
