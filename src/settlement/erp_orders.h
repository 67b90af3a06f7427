#pragma once
// What the settlement reads of the ERP itself, besides what the checkout
// operations read and write: which order a notification names, an order's
// card state, and the orders the sweep looks at. Read only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/regional.h"
#include "db/connection.h"
#include "db/statement.h"

namespace trelvo::settlement {

// The order of a payment link.
extern const db::Statement kPedidoPorLink;
// The order of a payment's order number.
extern const db::Statement kPedidoPorOrderNumber;
// An order's card state: situation, order number, the status of its newest
// card-history row and the sum of its receivable titles (null: none yet).
extern const db::Statement kEstadoCartaoPedido;
// Orders with a link whose payment is still pending, oldest first.
extern const db::Statement kPedidosLinkPendente;
// Authorised orders not captured: card situation "A" and the newest
// history row's status 7; with their titles' sum and authorisation end.
extern const db::Statement kPedidosAutorizados;
// The five above.
db::StatementList settlementStatements();

struct CardState {
  std::string cartaoSituacao;
  std::string orderNumberLink;
  std::optional<int> ultimoStatus;  // of the newest card-history row
  bool faturado = false;            // the ERP has receivable titles for it
};

struct AuthorisedOrder {
  std::int64_t sequencial = 0;
  bool faturado = false;
  std::optional<common::DateTime> vigencia;  // the authorisation's end
};

// Null when no order carries it.
std::optional<std::int64_t> pedidoPorLink(db::Connection& c, const std::string& idLink);
std::optional<std::int64_t> pedidoPorOrderNumber(db::Connection& c, const std::string& number);
// Null when the order does not exist.
std::optional<CardState> estadoCartao(db::Connection& c, std::int64_t sequencial);
std::vector<std::int64_t> pedidosLinkPendente(db::Connection& c, std::size_t limite);
std::vector<AuthorisedOrder> pedidosAutorizados(db::Connection& c, std::size_t limite);

// Payment status 7: authorised, waiting for its capture.
inline constexpr int kStatusAutorizado = 7;

}  // namespace trelvo::settlement
