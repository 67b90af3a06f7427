#pragma once
// The order intake's steps, each a small function over the call's state, in
// the order they run. One ChamadaPedido serves one call: its request value,
// datasets, lookups, credit assessment and working values are made for the
// call and go with it, so a session that posts many orders starts each one
// fresh, and no step reads what another left positioned in the module.

#include <cstdint>
#include <functional>
#include <string>

#include "db/query.h"
#include "db/working_set.h"
#include "integration/consultas_pedido.h"
#include "integration/credito.h"
#include "integration/pedido_request.h"
#include "integration/pedido_rules.h"
#include "integration/ttintegracao.h"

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

// The order's billing type as the intake validated it: its "TIPO", and the
// "PERMITE_PADRAO" a new customer billing type row takes.
struct EspecieCobranca {
  std::string tipo;
  std::string permitePadrao;
};

struct ChamadaPedido {
  // commit: commits the running transaction (the repeated-order path
  // commits its change before it refuses).
  ChamadaPedido(TTIntegracao& modulo, const PedidoRequest& request, std::function<void()> commit);

  // The module's frame: sequences, the server clock, the error list, the
  // checkout's options and the header and item working sets.
  TTIntegracao& module;
  const PedidoRequest& pedido;
  std::function<void()> commitTransacao;
  PedidoSets sets;
  ConsultasPedido consultas;
  AvaliacaoCredito credito;
  ModuleWorkingSet& tbPedido;
  ModuleWorkingSet& tbPedidoItem;

  // Working values of the call.
  std::int64_t seqPedido = 0;
  double vTipoFrete = 0;
  // The customer whose billing type row and limit type the order takes:
  // the request's, or the stored header's on a repeated order.
  ClientePedido cliente;
  EspecieCobranca especie;
  TotaisItens totais;
};

// Up to the stored items (one transaction).
void primeiraFase(ChamadaPedido& c);
// The card payment link and the closing update (a second transaction).
void segundaFase(ChamadaPedido& c);

// The steps, in order.
void verificarCliente(ChamadaPedido& c);
void lerParametrosVendas(ChamadaPedido& c);
void checarClienteInativo(ChamadaPedido& c);
void detectarRepeticao(ChamadaPedido& c);
void validarEspecieCobranca(ChamadaPedido& c);
void especieCobrancaCliente(ChamadaPedido& c);
void clienteRepresentante(ChamadaPedido& c);
void abrirUsuario(ChamadaPedido& c);
void inserirCabecalho(ChamadaPedido& c);
void checarErros(ChamadaPedido& c);
void inserirItens(ChamadaPedido& c);
void cobrancaCartao(ChamadaPedido& c);
void fecharPedido(ChamadaPedido& c);

// Shared by the steps' files.
// An active link of the customer to the order's agent exists.
bool vinculoAtivo(ChamadaPedido& c, const std::string& codigoCliente);
// Appends, applies and clears a link of the customer to the order's agent.
void inserirVinculo(ChamadaPedido& c, db::WorkingSet& tb, const std::string& codigoCliente);

}  // namespace trelvo::integration
