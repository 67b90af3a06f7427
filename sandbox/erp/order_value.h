#pragma once
// What an order is worth to the ERP: its items (by net weight for unit
// items of products weighed in KG), or the header's value when it has no
// items. The card pre-authorisation adds the billing type's surcharge to
// it; an invoice is for it alone.

#include <optional>

#include "erp/sql_util.h"

namespace trelvo::erp {

// ?1 = SEQUENCIAL_PEDIDO.
inline constexpr const char* kOrderValueSql =
    "SELECT P.VALOR, COALESCE(P.PERC_ACRESC_PRE_AUTORIZACAO, 0),"
    " (SELECT SUM(ROUND(CASE WHEN IT.TIPO_UNIDADE_MEDIDA = 'U'"
    "     AND COALESCE(PR.CODIGO_UNIDADE_PESO, PR.CODIGO_UNIDADE_MEDIDA) = 'KG'"
    "   THEN IT.QUANTIDADE * COALESCE(PR.PESO_LIQUIDO, 0) * IT.VALOR_UNITARIO"
    "   ELSE COALESCE(IT.QUANTIDADE, 0) * IT.VALOR_UNITARIO END, 2))"
    "  FROM VELMORA_VEN_ITEM_PEDIDO IT, VELMORA_VEN_PRODUTO PR"
    "  WHERE IT.SEQUENCIAL_PEDIDO = P.SEQUENCIAL_PEDIDO"
    "  AND PR.SEQUENCIAL_PRODUTO = IT.SEQUENCIAL_PRODUTO)"
    " FROM VELMORA_VEN_PEDIDO P WHERE P.SEQUENCIAL_PEDIDO = ?1";

struct OrderValue {
  std::optional<double> goods;  // none: no items and no header value
  double surchargePercent = 0;  // of the card pre-authorisation
};

// Steps `query` (kOrderValueSql, bound); nothing when the order is unknown.
std::optional<OrderValue> readOrderValue(Statement& query);

}  // namespace trelvo::erp
