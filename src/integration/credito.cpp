// Credit-limit assessment of an order not paid by card: the available
// credit, then the daily or the per-order limit, each from a fresh query
// (nothing is cached between the items of an order).

#include "integration/credito.h"

#include <stdexcept>

#include "integration/credito_rules.h"
#include "integration/credito_statements.h"
#include "integration/lookup_params.h"

namespace trelvo::integration {

using common::Decimal;

// Exact, case-sensitive match: "d" or the empty type of an unknown customer selects the per-order
// limit.
bool limiteDiario(std::string_view tipoLimitePedido) {
  return tipoLimitePedido == "D";
}

// A positive network limit replaces the customer's own, even when it is higher: 500 with network
// 800 gives 800, 500 with network 0 gives 500. With neither positive the result is zero, which
// excedeLimite() takes as no limit.
common::Decimal limiteEmVigor(const Decimal& valorLimitePedido,
                              const Decimal& valorLimitePedidoRede) {
  if (valorLimitePedido > 0 && valorLimitePedidoRede == 0) return valorLimitePedido;
  if (valorLimitePedidoRede > 0) return valorLimitePedidoRede;
  return Decimal();
}

// The limit itself may be reached: with 500, a pending 500 passes and 500.01 exceeds. A zero limit
// refuses nothing.
bool excedeLimite(const Decimal& limite, const Decimal& valorPendente) {
  return limite > 0 && limite < valorPendente;
}

// Both the category and the customer must have blocking switched on with exactly 1; otherwise the
// shortage is ignored. With both at 1 and 100 available, 100 passes and 101 is refused.
bool excedeCreditoDisponivel(std::int64_t bloqueioPorLimiteCategoria,
                             std::int64_t bloqueioLimiteCliente, const Decimal& valorDisponivel,
                             const Decimal& valorPendente) {
  return bloqueioPorLimiteCategoria == 1 && bloqueioLimiteCliente == 1 &&
         valorPendente > valorDisponivel;
}

namespace {

// A header without the column yields a default Value instead of an error, so the caller can go on
// to bind it.
db::Value headerValue(db::Dataset& header, std::string_view column) {
  const db::Field* field = header.findField(column);
  return field ? field->value() : db::Value{};
}

// Builds the query on first use and returns the same object afterwards; the statement matters only
// on that first call. It does not open the query.
db::Query& query(std::optional<db::Query>& slot, db::Connection& conexao,
                 const db::Statement& statement) {
  if (!slot) slot.emplace(conexao, statement);
  return *slot;
}

}  // namespace

// Copies the values out of the header's current row, so the assessment no longer depends on where
// the dataset stands. They are matched by position: keep this order in step with the fields of
// PedidoCredito.
PedidoCredito pedidoCredito(db::Dataset& cabecalho) {
  return PedidoCredito{headerValue(cabecalho, "data_emissao"),
                       headerValue(cabecalho, "sequencial_condicao_pagamento"),
                       headerValue(cabecalho, "CODIGO_EMPRESA"),
                       headerValue(cabecalho, "sequencial_pedido"),
                       headerValue(cabecalho, "codigo_cliente")};
}

db::Query& AvaliacaoCredito::Q_Credito_Cliente() {
  return query(Q_Credito_Cliente_, conexao_, kQCreditoCliente);
}

db::Query& AvaliacaoCredito::Q_Categoria() {
  return query(Q_Categoria_, conexao_, kQCategoria);
}

db::Query& AvaliacaoCredito::Q_Pedidos_Dia() {
  return query(Q_Pedidos_Dia_, conexao_, kQPedidosDia);
}

Decimal AvaliacaoCredito::limiteDoCliente() {
  // Any failure there (no query, no row, a value that does not convert)
  // means no limit.
  try {
    // Reads the row that UltrapassouLimiteCredito() left open and runs no query itself, so that
    // method must have run for the same order first.
    db::Query& credito = Q_Credito_Cliente();
    return limiteEmVigor(credito.fieldByName("valor_limite_pedido").asDecimal(),
                         credito.fieldByName("valor_limite_pedido_rede").asDecimal());
  } catch (const std::exception&) {
    return Decimal();
  }
}

bool AvaliacaoCredito::possuiLimiteDeCredito(
    const PedidoCredito& cabecalho, std::string_view tipoLimitePedido,
    const Decimal& valorPendenteItem, const std::string& cliente, const std::string& categoria,
    const std::string& pedido, const common::DateTime& dataEmissao) {
  // Must come first: besides deciding on the available credit, it opens the credit query whose
  // limit columns both later checks read. A refusal here ends the assessment before any limit is
  // looked at.
  if (UltrapassouLimiteCredito(cabecalho, valorPendenteItem, categoria)) return false;
  if (limiteDiario(tipoLimitePedido)) {
    return !UltrapassouLimiteDia(valorPendenteItem, cliente, pedido, dataEmissao);
  }
  return !UltrapassouLimitePedido(valorPendenteItem);
}

bool AvaliacaoCredito::UltrapassouLimiteCredito(const PedidoCredito& cabecalho,
                                                const Decimal& valorPendenteItem,
                                                const std::string& categoria) {
  db::Query& credito = Q_Credito_Cliente();
  // The query is kept between items, so it is closed and run again to see the current credit. It
  // then stays open on purpose for limiteDoCliente() and UltrapassouLimiteDia().
  credito.close();
  // The due dates column ("vencimentos") is computed but not read here.
  credito.bind(kDataEntregaParam, cabecalho.dataEmissao);
  credito.bind(kSequencialCondicaoPagamentoParam, cabecalho.sequencialCondicaoPagamento,
               db::FieldCategory::LargeInt);
  credito.bind(kCreditoCodigoEmpresaParam, cabecalho.codigoEmpresa, db::FieldCategory::LargeInt);
  // The category arrives as text and goes through numberParam(), while the header values are bound
  // as they were read.
  credito.bind(kSequencialCategoriaPedidoParam, numberParam(categoria),
               db::FieldCategory::LargeInt);
  credito.bind(kCreditoSequencialPedidoParam, cabecalho.sequencialPedido,
               db::FieldCategory::LargeInt);
  credito.bind(kCodigoClienteParam, cabecalho.codigoCliente, db::FieldCategory::LargeInt);
  credito.open();
  const Decimal disponivel = credito.fieldByName("valor_disponivel").asDecimal();
  const std::int64_t bloqueioCliente = credito.fieldByName("bloqueio_limite_cliente").asInt64();

  db::Query& categoriaPedido = Q_Categoria();
  categoriaPedido.close();
  categoriaPedido.bind(kSequencialCategoriaPedidoParam, numberParam(categoria),
                       db::FieldCategory::LargeInt);
  categoriaPedido.open();
  // The category's own switch; it only counts together with the customer's, read above from the
  // credit row.
  const std::int64_t bloqueioCategoria =
      categoriaPedido.fieldByName("BLOQUEIO_POR_LIMITE").asInt64();
  return excedeCreditoDisponivel(bloqueioCategoria, bloqueioCliente, disponivel, valorPendenteItem);
}

bool AvaliacaoCredito::UltrapassouLimiteDia(const Decimal& valorPendenteItem,
                                            const std::string& cliente, const std::string& pedido,
                                            const common::DateTime& dataEmissao) {
  db::Query& dia = Q_Pedidos_Dia();
  dia.close();
  dia.bind(kPCodigoClienteParam, numberParam(cliente), db::FieldCategory::LargeInt);
  dia.bind(kPSequencialPedidoParam, numberParam(pedido), db::FieldCategory::LargeInt);
  dia.bind(kPDataEmissaoParam, dataEmissao, db::FieldCategory::DateTime);
  // Taken from the credit row still open from UltrapassouLimiteCredito(); if the column is absent,
  // a default Value is bound in its place.
  const db::Field* rede = Q_Credito_Cliente().findField("valor_limite_pedido_rede");
  dia.bind(kLimiteRedeParam, rede ? rede->value() : db::Value{}, db::FieldCategory::Decimal);
  dia.open();
  // The limit in force less the day's total is what the item is measured against: a limit of 1000
  // with 700 already taken leaves 300, so an item of 300 passes and one of 400 exceeds.
  const Decimal saldo = limiteDoCliente() - dia.fieldByName("VALOR_TOTAL").asDecimal();
  return excedeLimite(saldo, valorPendenteItem);
}

// Compares this item alone with the limit in force, without the day's total. It relies on the
// credit row opened earlier in possuiLimiteDeCredito().
bool AvaliacaoCredito::UltrapassouLimitePedido(const Decimal& valorPendenteItem) {
  return excedeLimite(limiteDoCliente(), valorPendenteItem);
}

}  // namespace trelvo::integration
