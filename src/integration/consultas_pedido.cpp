// Reference lookups of the order intake: the codes the CRM sends become the
// ERP's sequence numbers. Payment condition and product refuse an unknown
// code; sales region and delivery place answer a neutral value.

#include <stdexcept>

#include "db/query.h"
#include "integration/credito_statements.h"
#include "integration/lookup_params.h"
#include "integration/ttintegracao.h"

namespace trelvo::integration {

namespace {

constexpr const char* kCondicaoRecusada = "999";

}  // namespace

db::Value numberParam(const std::string& text) {
  const common::RegionalSettings& rs = common::regional();
  try {
    return rs.toInt64(text);
  } catch (const common::ConversionError&) {
  }
  if (auto exact = common::Decimal::tryParse(text, rs.decimalSeparator)) return *exact;
  return text;
}

void TTIntegracao::verificaCondicao999(const std::string& codigoCondicaoPagamento) {
  if (codigoCondicaoPagamento == kCondicaoRecusada) {
    throw std::runtime_error("Não é possível criar o pedido para a condição de pagamento " +
                             codigoCondicaoPagamento);
  }
}

void TTIntegracao::validaEspecieCobranca(const std::string& codigoEspecieCobranca) {
  CallScope scope(*this);
  db::Query& especie = tbValidaEspecieCobranca();
  especie.close();
  especie.bind(kIdEspecieCobrancaParam, codigoEspecieCobranca, db::FieldCategory::Text);
  especie.open();
  if (especie.isEmpty()) throw std::runtime_error("Espécie de cobrança não encontrada");
}

std::int64_t TTIntegracao::SeqCondicaoPagamento(const std::string& codigoCondicaoPagamento) {
  CallScope scope(*this);
  // A query of its own for the call, released on every path.
  db::Query condicao(conexao(), kSeqCondicaoPagamento);
  condicao.bind(kCodigoCondicaoPagamentoParam, codigoCondicaoPagamento, db::FieldCategory::Text);
  condicao.open();
  if (condicao.isEmpty()) throw std::runtime_error("Condição pagamento não encontrada");
  return condicao.fieldByName("sequencial_condicao_pagamento").asInt64();
}

std::int64_t TTIntegracao::regiaoVenda(const std::string& cliente) {
  CallScope scope(*this);
  // Re-opened for this customer and left open: the intake reads the limit
  // type of the same customer from it later.
  db::Query& clienteQuery = tbCliente();
  clienteQuery.close();
  clienteQuery.bind(kCodigoClienteParam, cliente, db::FieldCategory::Text);
  clienteQuery.open();
  if (clienteQuery.isEmpty()) return 0;
  return clienteQuery.fieldByName("sequencial_regiao_venda").asInt64();
}

std::optional<std::int64_t> TTIntegracao::localEntrega(const std::string& cliente,
                                                       const std::string& local_cliente) {
  CallScope scope(*this);
  db::Query& local = tbLocalEntrega();
  local.close();
  local.bind(kCodigoClienteParam, cliente, db::FieldCategory::Text);
  local.bind(kLocalClienteParam, local_cliente, db::FieldCategory::Text);
  local.open();
  if (local.isEmpty()) return std::nullopt;
  const db::Field& sequencial = local.fieldByName("sequencial_local_entrega");
  if (sequencial.isNull()) return std::nullopt;
  return sequencial.asInt64();
}

std::int64_t TTIntegracao::SeqProduto(const std::string& codigoProduto) {
  CallScope scope(*this);
  // The code as a number in the regional form; text that is none fails
  // with the conversion's own message.
  const common::Decimal codigo = common::Decimal::parse(codigoProduto, common::regional());
  db::Query produto(conexao(), kSeqProduto);
  produto.bind(kCodigoProdutoParam, codigo, db::FieldCategory::Decimal);
  produto.open();
  if (produto.isEmpty()) throw std::runtime_error("Produto não encontrado");
  return produto.fieldByName("sequencial_produto").asInt64();
}

}  // namespace trelvo::integration
