#pragma once
// What orders hold one at a time across every server process on one ERP:
// an order identifier (its posts), and the customers and networks of a
// first phase. The process's own keyed mutex comes first, so that callers
// of one process queue there without a database round trip; then one user
// lock per key in the ERP database on the call's connection (DBMS_LOCK on
// Oracle, the embedded ERP's own on SQLite), held past commits and
// released before the connection goes back to its pool.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/keyed_mutex.h"
#include "db/connection.h"
#include "db/statement.h"

namespace trelvo::integration {

inline constexpr const char* kIdBloqueioParam = "id_bloqueio";
inline constexpr const char* kEsperaParam = "espera";

// Takes the exclusive user lock :id_bloqueio, kept past commit, waiting up
// to :espera seconds; fails when it is not obtained. 4 means the session
// holds it already.
inline constexpr db::Statement kSolicitaBloqueio{
    "SolicitaBloqueio",
    "DECLARE resultado INTEGER; BEGIN resultado := DBMS_LOCK.REQUEST(id => :id_bloqueio, "
    "lockmode => DBMS_LOCK.X_MODE, timeout => :espera, release_on_commit => FALSE); IF "
    "resultado NOT IN (0, 4) THEN RAISE_APPLICATION_ERROR(-20000, 'DBMS_LOCK.REQUEST ' || "
    "resultado); END IF; END;",
    "SELECT DBMS_LOCK_REQUEST(:id_bloqueio, :espera)"};

inline constexpr db::Statement kLiberaBloqueio{
    "LiberaBloqueio",
    "DECLARE resultado INTEGER; BEGIN resultado := DBMS_LOCK.RELEASE(id => :id_bloqueio); END;",
    "SELECT DBMS_LOCK_RELEASE(:id_bloqueio)"};

// The two kinds of keys take user lock ids from ranges of their own, and
// every holder takes an order's id before any customer's: two holders
// never wait for each other in opposite orders.
enum class EspacoBloqueio { Pedido, Cliente };

// The user lock id of a key: a stable hash of its text (the same in every
// process and every version) within its kind's range. Two keys may share an
// id; their holders then only take turns.
std::int64_t idBloqueio(EspacoBloqueio espaco, std::string_view chave);

// How long a call waits for another process's holder of a key.
inline constexpr int kEsperaBloqueioSegundos = 60;

class BloqueioPedido {
 public:
  // Holds `chaves` in the process and in the ERP. Throws with the system's
  // own message when the ERP lock is not obtained in time or cannot be
  // asked for (the database's text goes to the diagnostic log).
  BloqueioPedido(common::KeyedMutex& local, db::Connection& conexao, EspacoBloqueio espaco,
                 const std::vector<std::string>& chaves);
  ~BloqueioPedido();
  BloqueioPedido(const BloqueioPedido&) = delete;
  BloqueioPedido& operator=(const BloqueioPedido&) = delete;

 private:
  void liberar() noexcept;

  common::KeyedMutex::Lock local_;
  db::Connection& conexao_;
  std::vector<std::int64_t> tomados_;
};

}  // namespace trelvo::integration
