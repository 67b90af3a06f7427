#pragma once
// The order intake behind POST /datasnap/rest/TTIntegracao/Pedido. The
// order is stored with its items in a first transaction ("Commit Final
// Pedido"); a second one asks the card gateway for a payment link when the
// order is paid by card through it and closes the order ("Commit final da
// integração"). A failure in the second phase leaves the order stored and
// open.
//
// The answer is {"status":"1","mensagem":"Sucesso!"} or status "0" with
// "Falha ao inserir o pedido <id> - <reason>". After every call the log
// document "logPedido<ddmmyyyy_hhmmss>.doc" is asked for.
//
// Posts of one "id_pedido_trelvo" run one at a time in the process, and the
// first phases of orders of one customer too: the duplicate check and the
// customer's side records (billing type row, representative links) are
// plain reads followed by inserts, which two calls at once would both pass.

#include "integration/ttintegracao.h"
#include "rest/server_class.h"

namespace trelvo::integration {

inline constexpr const char* kLogPedidoPrefix = "logPedido";

rest::Json postPedido(TTIntegracao& module, const rest::Json& jsonObj);

}  // namespace trelvo::integration
