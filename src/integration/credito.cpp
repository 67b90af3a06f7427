// Credit-limit assessment of an order not paid by card: the available
// credit, then the daily or the per-order limit, each from a fresh query
// (nothing is cached between the items of an order).

#include <stdexcept>

#include "integration/credito_rules.h"
#include "integration/credito_statements.h"
#include "integration/lookup_params.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {

using common::Decimal;

common::Decimal limiteEmVigor(const Decimal& valorLimitePedido,
                              const Decimal& valorLimitePedidoRede) {
  if (valorLimitePedido > 0 && valorLimitePedidoRede == 0) return valorLimitePedido;
  if (valorLimitePedidoRede > 0) return valorLimitePedidoRede;
  return Decimal();
}

bool excedeLimite(const Decimal& limite, const Decimal& valorPendente) {
  return limite > 0 && limite < valorPendente;
}

bool excedeCreditoDisponivel(std::int64_t bloqueioPorLimiteCategoria,
                             std::int64_t bloqueioLimiteCliente, const Decimal& valorDisponivel,
                             const Decimal& valorPendente) {
  return bloqueioPorLimiteCategoria == 1 && bloqueioLimiteCliente == 1 &&
         valorPendente > valorDisponivel;
}

namespace {

// The header row's value of a column; NULL when the header has no such
// column (tbPedido not opened yet).
db::Value headerValue(db::Dataset& header, std::string_view column) {
  const db::Field* field = header.findField(column);
  return field ? field->value() : db::Value{};
}

// The limit read from the credit query as last opened; any failure there
// (no query, no row, a value that does not convert) means no limit.
Decimal limiteDoCliente(TTIntegracao& module) {
  try {
    db::Query& credito = module.Q_Credito_Cliente();
    return limiteEmVigor(credito.fieldByName("valor_limite_pedido").asDecimal(),
                         credito.fieldByName("valor_limite_pedido_rede").asDecimal());
  } catch (const std::exception&) {
    return Decimal();
  }
}

}  // namespace

bool TTIntegracao::possuiLimiteDeCredito(const Decimal& valorPendenteItem,
                                         const std::string& cliente, const std::string& categoria,
                                         const std::string& pedido,
                                         const common::DateTime& dataEmissao) {
  CallScope scope(*this);
  if (UltrapassouLimiteCredito(valorPendenteItem, categoria)) return false;
  // The customer's limit type as the intake last opened tbCliente for it.
  const db::Field* tipo = tbCliente().findField("TIPO_LIMITE_PEDIDO");
  if (tipo && tipo->asText() == "D") {
    return !UltrapassouLimiteDia(valorPendenteItem, cliente, pedido, dataEmissao);
  }
  return !UltrapassouLimitePedido(valorPendenteItem);
}

bool TTIntegracao::UltrapassouLimiteCredito(const Decimal& valorPendenteItem,
                                            const std::string& categoria) {
  CallScope scope(*this);
  db::Dataset& header = tbPedido();
  db::Query& credito = Q_Credito_Cliente();
  credito.close();
  // The due dates column ("vencimentos") is computed but not read here.
  credito.bind(kDataEntregaParam, headerValue(header, "data_emissao"));
  credito.bind(kSequencialCondicaoPagamentoParam,
               headerValue(header, "sequencial_condicao_pagamento"), db::FieldCategory::LargeInt);
  credito.bind(kCreditoCodigoEmpresaParam, headerValue(header, "CODIGO_EMPRESA"),
               db::FieldCategory::LargeInt);
  credito.bind(kSequencialCategoriaPedidoParam, numberParam(categoria),
               db::FieldCategory::LargeInt);
  credito.bind(kCreditoSequencialPedidoParam, headerValue(header, "sequencial_pedido"),
               db::FieldCategory::LargeInt);
  credito.bind(kCodigoClienteParam, headerValue(header, "codigo_cliente"),
               db::FieldCategory::LargeInt);
  credito.open();
  const Decimal disponivel = credito.fieldByName("valor_disponivel").asDecimal();
  const std::int64_t bloqueioCliente = credito.fieldByName("bloqueio_limite_cliente").asInt64();

  db::Query& categoriaPedido = Q_Categoria();
  categoriaPedido.close();
  categoriaPedido.bind(kSequencialCategoriaPedidoParam, numberParam(categoria),
                       db::FieldCategory::LargeInt);
  categoriaPedido.open();
  const std::int64_t bloqueioCategoria =
      categoriaPedido.fieldByName("BLOQUEIO_POR_LIMITE").asInt64();
  return excedeCreditoDisponivel(bloqueioCategoria, bloqueioCliente, disponivel, valorPendenteItem);
}

bool TTIntegracao::UltrapassouLimiteDia(const Decimal& valorPendenteItem,
                                        const std::string& cliente, const std::string& pedido,
                                        const common::DateTime& dataEmissao) {
  CallScope scope(*this);
  db::Query& dia = Q_Pedidos_Dia();
  dia.close();
  dia.bind(kPCodigoClienteParam, numberParam(cliente), db::FieldCategory::LargeInt);
  dia.bind(kPSequencialPedidoParam, numberParam(pedido), db::FieldCategory::LargeInt);
  dia.bind(kPDataEmissaoParam, dataEmissao, db::FieldCategory::DateTime);
  db::Query& credito = Q_Credito_Cliente();
  const db::Field* rede = credito.findField("valor_limite_pedido_rede");
  dia.bind(kLimiteRedeParam, rede ? rede->value() : db::Value{}, db::FieldCategory::Decimal);
  dia.open();
  const Decimal saldo = limiteDoCliente(*this) - dia.fieldByName("VALOR_TOTAL").asDecimal();
  return excedeLimite(saldo, valorPendenteItem);
}

bool TTIntegracao::UltrapassouLimitePedido(const Decimal& valorPendenteItem) {
  CallScope scope(*this);
  return excedeLimite(limiteDoCliente(*this), valorPendenteItem);
}

}  // namespace trelvo::integration
