#include "integration/bloqueio_pedido.h"

#include <algorithm>
#include <stdexcept>

#include "common/diag_log.h"
#include "db/query.h"

namespace trelvo::integration {

namespace {

// DBMS_LOCK leaves 0 to 1073741823 to applications: 400 to 999 million
// are the orders', 300 million ids per kind, far from the small numbers
// hand-written locks tend to use and below the ERP locks of the other
// rules (from 1000 million, db/erp_lock.h).
constexpr std::int64_t kFaixa = 300'000'000;
constexpr std::int64_t kInicioPedido = 400'000'000;
constexpr std::int64_t kInicioCliente = kInicioPedido + kFaixa;

constexpr const char* kPedidoEmCurso =
    "O pedido está em processamento em outro servidor; tente novamente.";
constexpr const char* kClienteEmCurso =
    "Outro pedido do mesmo cliente ou da mesma rede está em processamento; tente novamente.";

std::vector<std::int64_t> idsDe(EspacoBloqueio espaco, const std::vector<std::string>& chaves) {
  std::vector<std::int64_t> ids;
  ids.reserve(chaves.size());
  for (const auto& chave : chaves) ids.push_back(idBloqueio(espaco, chave));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

std::int64_t idBloqueio(EspacoBloqueio espaco, std::string_view chave) {
  // FNV-1a, 64 bits.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char c : chave) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  const auto deslocamento = static_cast<std::int64_t>(hash % static_cast<std::uint64_t>(kFaixa));
  return (espaco == EspacoBloqueio::Pedido ? kInicioPedido : kInicioCliente) + deslocamento;
}

BloqueioPedido::BloqueioPedido(common::KeyedMutex& local, db::Connection& conexao,
                               EspacoBloqueio espaco, const std::vector<std::string>& chaves)
    : local_(local, chaves), conexao_(conexao) {
  const std::vector<std::int64_t> ids = idsDe(espaco, chaves);
  tomados_.reserve(ids.size());
  try {
    db::Query solicita(conexao_, kSolicitaBloqueio);
    for (const std::int64_t id : ids) {
      solicita.bind(kIdBloqueioParam, id, db::FieldCategory::LargeInt);
      solicita.bind(kEsperaParam, std::int64_t{kEsperaBloqueioSegundos},
                    db::FieldCategory::Integer);
      solicita.execute();
      tomados_.push_back(id);
    }
  } catch (const std::exception& e) {
    common::diagWarn("pedido", "user lock not obtained: " + std::string(e.what()));
    liberar();
    throw std::runtime_error(espaco == EspacoBloqueio::Pedido ? kPedidoEmCurso : kClienteEmCurso);
  }
}

BloqueioPedido::~BloqueioPedido() {
  liberar();
}

void BloqueioPedido::liberar() noexcept {
  if (tomados_.empty()) return;
  try {
    db::Query libera(conexao_, kLiberaBloqueio);
    while (!tomados_.empty()) {
      libera.bind(kIdBloqueioParam, tomados_.back(), db::FieldCategory::LargeInt);
      libera.execute();
      tomados_.pop_back();
    }
  } catch (const std::exception& e) {
    // Ending the database session frees what it holds: the pool closes a
    // broken connection instead of lending it again.
    common::diagError("pedido",
                      "user lock not released, connection dropped: " + std::string(e.what()));
    conexao_.markBroken();
    tomados_.clear();
  }
}

}  // namespace trelvo::integration
