/*
 * Turns the textual codes of an order into ERP sequence numbers and checks codes that must exist,
 * all over one borrowed connection. Customer, delivery place and billing type use queries built
 * once with the object and re-run for each call, so their accessors show the row of the latest
 * lookup. Payment condition and product build a query of their own for each call. A kept query is
 * closed, bound and opened again, in that order, before its row is read.
 */
#include "integration/consultas_pedido.h"

#include <stdexcept>

#include "common/decimal.h"
#include "common/regional.h"
#include "integration/credito_statements.h"
#include "integration/lookup_params.h"
#include "integration/pedido_rules.h"

namespace trelvo::integration {

// Tries the narrowest form first: a 64-bit integer, then an exact decimal with the regional
// separator, and last the text unchanged. Only a ConversionError leads on to the next form;
// another exception reaches the caller.
db::Value numberParam(const std::string& text) {
  const common::RegionalSettings& rs = common::regional();
  try {
    return rs.toInt64(text);
  } catch (const common::ConversionError&) {
  }
  if (auto exact = common::Decimal::tryParse(text, rs.decimalSeparator)) return *exact;
  return text;
}

ConsultasPedido::ConsultasPedido(db::Connection& conexao)
    : conexao_(conexao),
      tbCliente_(conexao, kTbCliente),
      tbLocalEntrega_(conexao, kTbLocalEntrega),
      tbValidaEspecieCobranca_(conexao, kTbValidaEspecieCobranca) {}

void ConsultasPedido::verificaCondicao999(const std::string& codigoCondicaoPagamento) {
  if (condicaoRecusada(codigoCondicaoPagamento)) {
    throw std::runtime_error("Não é possível criar o pedido para a condição de pagamento " +
                             codigoCondicaoPagamento);
  }
}

void ConsultasPedido::validaEspecieCobranca(const std::string& codigoEspecieCobranca) {
  db::Query& especie = tbValidaEspecieCobranca_;
  // The previous call leaves this query open, so it is closed before the new code is bound.
  especie.close();
  especie.bind(kIdEspecieCobrancaParam, codigoEspecieCobranca, db::FieldCategory::Text);
  especie.open();
  if (especie.isEmpty()) throw std::runtime_error("Espécie de cobrança não encontrada");
}

std::int64_t ConsultasPedido::SeqCondicaoPagamento(const std::string& codigoCondicaoPagamento) {
  // A query of its own for the lookup, released on every path.
  db::Query condicao(conexao_, kSeqCondicaoPagamento);
  condicao.bind(kCodigoCondicaoPagamentoParam, codigoCondicaoPagamento, db::FieldCategory::Text);
  condicao.open();
  if (condicao.isEmpty()) throw std::runtime_error("Condição pagamento não encontrada");
  return condicao.fieldByName("sequencial_condicao_pagamento").asInt64();
}

// Shared by cliente() and regiaoVenda(): each call moves tbCliente to another customer, so values
// needed later must be copied out first.
void ConsultasPedido::abrirCliente(const std::string& codigoCliente) {
  tbCliente_.close();
  tbCliente_.bind(kCodigoClienteParam, codigoCliente, db::FieldCategory::Text);
  tbCliente_.open();
}

ClientePedido ConsultasPedido::cliente(const std::string& codigoCliente) {
  abrirCliente(codigoCliente);
  ClientePedido cliente{codigoCliente, {}};
  if (!tbCliente_.isEmpty())
    cliente.tipoLimitePedido = tbCliente_.fieldByName("TIPO_LIMITE_PEDIDO").asText();
  return cliente;
}

std::int64_t ConsultasPedido::regiaoVenda(const std::string& cliente) {
  abrirCliente(cliente);
  if (tbCliente_.isEmpty()) return 0;
  return tbCliente_.fieldByName("sequencial_regiao_venda").asInt64();
}

std::optional<std::int64_t> ConsultasPedido::localEntrega(const std::string& cliente,
                                                          const std::string& local_cliente) {
  db::Query& local = tbLocalEntrega_;
  local.close();
  local.bind(kCodigoClienteParam, cliente, db::FieldCategory::Text);
  local.bind(kLocalClienteParam, local_cliente, db::FieldCategory::Text);
  local.open();
  if (local.isEmpty()) return std::nullopt;
  const db::Field& sequencial = local.fieldByName("sequencial_local_entrega");
  // A row whose sequence is null counts the same as no row, so callers have a single "unknown"
  // case to handle.
  if (sequencial.isNull()) return std::nullopt;
  return sequencial.asInt64();
}

std::int64_t ConsultasPedido::SeqProduto(const std::string& codigoProduto) {
  // The code as a number in the regional form; text that is none fails
  // with the conversion's own message.
  const common::Decimal codigo = common::Decimal::parse(codigoProduto, common::regional());
  // Built only after the code has parsed, so text that is no number fails before this query
  // exists.
  db::Query produto(conexao_, kSeqProduto);
  produto.bind(kCodigoProdutoParam, codigo, db::FieldCategory::Decimal);
  produto.open();
  if (produto.isEmpty()) throw std::runtime_error("Produto não encontrado");
  return produto.fieldByName("sequencial_produto").asInt64();
}

}  // namespace trelvo::integration
