#pragma once
// The order reference lookups, on the call's connection: the codes the CRM
// sends become the ERP's sequence numbers. Payment condition and product
// refuse an unknown code; sales region and delivery place answer a neutral
// value. The kept queries belong to the lookups and stay open after use.

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"
#include "db/query.h"

namespace trelvo::integration {

// The order's customer as the intake looked it up: the code as given, and
// its limit type ("TIPO_LIMITE_PEDIDO"), empty when the customer is unknown.
struct ClientePedido {
  std::string codigo;
  std::string tipoLimitePedido;
};

class ConsultasPedido {
 public:
  explicit ConsultasPedido(db::Connection& conexao);

  // Payment condition by code; throws "Condição pagamento não encontrada".
  std::int64_t SeqCondicaoPagamento(const std::string& codigoCondicaoPagamento);
  // Re-opens tbCliente for the customer and reads its limit type.
  ClientePedido cliente(const std::string& codigoCliente);
  // Sales region of a customer, 0 when unknown; re-opens tbCliente for it.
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
  // code for the refused code; any other code passes untouched.
  static void verificaCondicao999(const std::string& codigoCondicaoPagamento);

  // "select c.sequencial_regiao_venda , TIPO_LIMITE_PEDIDO ..." by
  // "codigo_cliente".
  db::Query& tbCliente() { return tbCliente_; }
  db::Query& tbLocalEntrega() { return tbLocalEntrega_; }
  db::Query& tbValidaEspecieCobranca() { return tbValidaEspecieCobranca_; }

 private:
  void abrirCliente(const std::string& codigoCliente);

  db::Connection& conexao_;
  db::Query tbCliente_;
  db::Query tbLocalEntrega_;
  db::Query tbValidaEspecieCobranca_;
};

}  // namespace trelvo::integration
