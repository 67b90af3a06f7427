#pragma once
// The credit-limit assessment of an order not paid by card, on the call's
// connection. Its queries belong to the assessment and stay open after use;
// everything else it needs (the order's header values, the customer's limit
// type) is passed in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/decimal.h"
#include "common/regional.h"
#include "db/connection.h"
#include "db/dataset.h"
#include "db/query.h"

namespace trelvo::integration {

// The values of the order's header row that the credit query binds.
struct PedidoCredito {
  db::Value dataEmissao;
  db::Value sequencialCondicaoPagamento;
  db::Value codigoEmpresa;
  db::Value sequencialPedido;
  db::Value codigoCliente;
};

// Those values from the current row of a header dataset; NULL for a column
// the dataset lacks (a header not opened yet).
PedidoCredito pedidoCredito(db::Dataset& cabecalho);

class AvaliacaoCredito {
 public:
  explicit AvaliacaoCredito(db::Connection& conexao) : conexao_(conexao) {}

  // True when the order, at its running value, still fits the customer's
  // available credit and its daily ("D") or per-order limit.
  bool possuiLimiteDeCredito(const PedidoCredito& cabecalho, std::string_view tipoLimitePedido,
                             const common::Decimal& valorPendenteItem, const std::string& cliente,
                             const std::string& categoria, const std::string& pedido,
                             const common::DateTime& dataEmissao);
  // Re-opens the credit and category queries; must run first in an
  // assessment: the two limit checks read the limits of its credit query.
  bool UltrapassouLimiteCredito(const PedidoCredito& cabecalho,
                                const common::Decimal& valorPendenteItem,
                                const std::string& categoria);
  bool UltrapassouLimiteDia(const common::Decimal& valorPendenteItem, const std::string& cliente,
                            const std::string& pedido, const common::DateTime& dataEmissao);
  bool UltrapassouLimitePedido(const common::Decimal& valorPendenteItem);

  db::Query& Q_Credito_Cliente();
  db::Query& Q_Categoria();
  db::Query& Q_Pedidos_Dia();

 private:
  // The limit in force from the credit query as last opened; 0 (none) when
  // it cannot be read.
  common::Decimal limiteDoCliente();

  db::Connection& conexao_;
  // Made on first use: a card order never assesses.
  std::optional<db::Query> Q_Credito_Cliente_;
  std::optional<db::Query> Q_Categoria_;
  std::optional<db::Query> Q_Pedidos_Dia_;
};

}  // namespace trelvo::integration
