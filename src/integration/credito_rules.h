#pragma once
// The pure decisions of the credit-limit assessment, apart from the queries
// that feed them. Every comparison is strict: a running value equal to the
// limit (or to the available credit) passes, one cent more is refused.

#include <cstdint>
#include <string_view>

#include "common/decimal.h"

namespace trelvo::integration {

// The customer's limit type "D" (exactly) selects the daily limit; any other
// value, an empty one included, the per-order limit.
bool limiteDiario(std::string_view tipoLimitePedido);

// The customer's per-order or daily limit: the network limit whenever it is
// set (above 0), else the customer's own limit when above 0, else 0 (none).
common::Decimal limiteEmVigor(const common::Decimal& valorLimitePedido,
                              const common::Decimal& valorLimitePedidoRede);

// A limit (or the balance left of a daily limit) blocks only when it is
// above 0 and below the running value: 0 or less never blocks.
bool excedeLimite(const common::Decimal& limite, const common::Decimal& valorPendente);

// The available credit is checked only when both the order category and the
// customer are marked for blocking by limit (flag 1).
bool excedeCreditoDisponivel(std::int64_t bloqueioPorLimiteCategoria,
                             std::int64_t bloqueioLimiteCliente,
                             const common::Decimal& valorDisponivel,
                             const common::Decimal& valorPendente);

}  // namespace trelvo::integration
