#pragma once
// Internal: the frame every checkout operation runs in. It reads the order
// through the operation's own connector, refuses what it must before any
// request, makes sure the token is current, makes the one logged call and
// hands the answer to the operation's processor. Nothing escapes: the
// result is "OK" or the failure's text.

#include <functional>
#include <string>
#include <utility>

#include "common/log_sink.h"
#include "db/dataset.h"
#include "payment/cielo_checkout.h"
#include "payment/checkout_rules.h"

namespace trelvo::payment {

// A refusal of the operation, with the text its caller sees.
class CheckoutFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The order query's row, as the operations read it.
struct PedidoRow {
  explicit PedidoRow(const db::Dataset& pedido) : dataset(pedido) {}
  std::string text(const char* column) const;
  const db::Dataset& dataset;
};

struct CheckoutFrame {
  const char* recurso;  // resource name, also the log's
  const char* letra;    // method letter, also the log kind
  // Before the order is read (link creation: log line and surcharge).
  std::function<void(TDravonaCheckoutConn& connector)> antes;
  // Told when the operation's resource is configured, before the token check.
  std::function<void()> habilitado;
  // Checks before the call; returns the path suffix or throws CheckoutFailure.
  std::function<std::string(const PedidoRow& pedido)> verifica;
  // The request body (an empty object when unset).
  std::function<Json(const PedidoRow& pedido)> corpo;
  // The validity flags of the call (false, true when unset); runs before
  // the token check.
  std::function<std::pair<bool, bool>(db::Connection& connection)> vigencia;
  // The answer processor, run when the call's result is "OK".
  std::function<void(const std::string& resposta, const PedidoRow& pedido,
                     db::Connection& connection)>
      processa;
};

std::string runCheckoutFrame(TCieloCheckout& checkout, const std::string& AIdPedido,
                             std::string& AJsonRetorno, const CheckoutFrame& frame);

// "ID_LINK" of the order, refused when it holds only blanks.
std::string linkPresente(const PedidoRow& pedido);

// The order's sequence number as a number (0 when the text is not one).
std::int64_t numeroPedido(const std::string& AIdPedido);

// An answer to process as a JSON object: refused when empty, or when it is
// not an object.
Json parseCheckoutAnswer(const std::string& answer);

common::LogSink& checkoutLog(const TCieloCheckout& checkout);

}  // namespace trelvo::payment
