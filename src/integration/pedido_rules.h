#pragma once
// The pure decisions of the order intake, apart from the queries that feed
// them: the freight code, the inactive customer, the card decision, the
// billing type's default flag, the refused payment condition, and the item
// quotas and totals. Each is a plain function over values, tested by tables.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/decimal.h"

namespace trelvo::integration {

// The reason of a failed order as the answer gives it.
std::string mensagemFalhaPedido(std::string_view idPedidoTrelvo, std::string_view motivo);

// "TIPO_FRETE" of a new header from the company's default freight type:
// "C" for 0, "F" for 1, any other number as its regional text.
std::string tipoFrete(double vTipoFrete);

// The customer's most recent blocking entry is a block.
bool clienteInativo(std::string_view status);

// An order whose billing type is exactly "CT" is paid by card: it is never
// credit-assessed, and the second phase logs it.
bool pagoComCartao(std::string_view tipoEspecie);
// Only a card type routed to the gateway ("TIPO_INTEGRACAO_API" 1) asks for
// a payment link.
bool pedeLinkCartao(std::string_view tipoEspecie, std::int64_t tipoIntegracaoApi);

// "padrao" of a new customer billing type row: the type's "PERMITE_PADRAO"
// as a number, 0 when empty (any other text fails with its conversion).
std::int64_t padraoEspecieCliente(std::string_view permitePadrao);

// The payment condition code the intake refuses outright: "999", exactly.
bool condicaoRecusada(std::string_view codigoCondicaoPagamento);

// An item sold by the unit ("U", exactly) is priced by its net weight.
bool vendidoPorUnidade(std::string_view unidadeVenda);
// What an accepted item adds to the running value: price x quantity, with
// the net weight as a further factor for an item sold by the unit.
common::Decimal valorDoItem(const common::Decimal& preco, const common::Decimal& quantidade,
                            std::string_view unidadeVenda, const common::Decimal& pesoLiquido);

// The counters and totals of the item stage. Only a positive quantity is
// accepted: that is the only quota rule the server applies.
struct TotaisItens {
  int numItem = 0;
  common::Decimal qtdTotalItemOriginal;
  common::Decimal qtdTotalItem;
  common::Decimal valorTotalItem;

  // Counts one object element of "itens"; true when it is accepted.
  bool contar(const common::Decimal& qtdItemReal);
  void somarValor(const common::Decimal& valorItem) { valorTotalItem += valorItem; }
  // No accepted item: the order is refused for want of quota.
  bool semCotas() const { return numItem == 0; }
  // A dropped negative quantity makes the request's value wrong: the
  // accepted items' value replaces it.
  bool substituiValor() const { return qtdTotalItem != qtdTotalItemOriginal; }
};

}  // namespace trelvo::integration
