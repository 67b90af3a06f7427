#pragma once
// The statements of the checkout operations: the order query, the surcharge
// update, the link-validity query and the blocks that write an answer's
// outcome. Each has its Oracle text as the ERP contract gives it (one line
// per contract line) and its form for the embedded ERP.
//
// The blocks run as db::runBlock() runs them (db/block.h).

#include <string>
#include <utility>
#include <vector>

#include "db/block.h"
#include "db/connection.h"
#include "db/statement.h"

namespace trelvo::payment {

inline constexpr const char* kBlockSeparator = db::kBlockSeparator;

// Parameter names the operations bind.
inline constexpr const char* kParamSequencialPedido = "SEQUENCIAL_PEDIDO";
inline constexpr const char* kParamPSequencialPedido = "p_sequencial_pedido";

// The order with its card columns, amounts in cents and the descriptions.
extern const db::Statement kTPedido;

// The ERP's pre-authorisation surcharge of the order (committed at once).
extern const db::Statement kAtualizaPercPreAutorizacao;

// A row when the order's link is still valid.
extern const db::Statement kValidaDataVigenciaLink;

// Link created, updated or read again: order columns, history row "A" and
// the ERP's notification of a new link.
extern const db::Statement kBlocoRetornoLink;
// Link deleted: the same without the notification.
extern const db::Statement kBlocoRetornoLinkExclusao;
// Payment seen by the query by link identifier.
extern const db::Statement kBlocoPagamentoIDLink;
// Payment seen by the query by order number.
extern const db::Statement kBlocoPagamentoOrderNumber;
// Capture or cancellation.
extern const db::Statement kBlocoCapturaTransacao;

using BlockParams = db::BlockParams;

// Runs a block of the list above with these parameters (db::runBlock).
void executeBlock(db::Connection& connection, const db::Statement& block,
                  const BlockParams& params);

}  // namespace trelvo::payment
