#pragma once
// What the operator console reads of the ERP: the card orders with their
// settlement state, and one order's card-history and integration-log rows.
// Read only, bounded in rows; nothing read carries a link address, a token
// or a message body (the integration log's JSON texts may hold a token).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/regional.h"
#include "db/connection.h"
#include "db/statement.h"

namespace trelvo::server {

// Card orders (with a payment link), newest first.
extern const db::Statement kConsolePedidosCartao;
// An order's card-history rows, newest first.
extern const db::Statement kConsoleHistoricoCartao;
// The integration-log rows of an order's gateway calls (their key is the
// order's SEQUENCIAL_PEDIDO), newest first.
extern const db::Statement kConsoleLogIntegracao;

inline constexpr std::size_t kConsoleMaxOrders = 200;
inline constexpr std::size_t kConsoleMaxRows = 50;

enum class CardState { LinkPending, Authorised, Captured, Voided, Refused, Other };
const char* cardStateName(CardState state);  // "link_pendente", "autorizado", ...

struct CardOrder {
  std::int64_t sequencial = 0;
  std::string idIntegracao;  // the CRM's order identifier
  std::string situacao;
  std::string cartaoSituacao;
  std::optional<int> ultimoStatus;
  std::string valor;
  std::string dataCriacao;
  std::optional<common::DateTime> vigencia;  // of the newest history row
  std::string vigenciaTexto;
  bool faturado = false;
  CardState state = CardState::Other;
};

// The state of an order by its card situation and newest history status.
CardState cardStateOf(const std::string& cartaoSituacao, std::optional<int> ultimoStatus);

std::vector<CardOrder> pedidosCartao(db::Connection& c, std::size_t limite = kConsoleMaxOrders);

// Rows as column name -> text, in the statement's column order.
using ConsoleRow = std::vector<std::pair<std::string, std::string>>;
std::vector<ConsoleRow> historicoCartao(db::Connection& c, std::int64_t sequencial,
                                        std::size_t limite = kConsoleMaxRows);
std::vector<ConsoleRow> logIntegracao(db::Connection& c, std::int64_t sequencial,
                                      std::size_t limite = kConsoleMaxRows);

}  // namespace trelvo::server
