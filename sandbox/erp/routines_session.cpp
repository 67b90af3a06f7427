// Session set-up routines: role, NLS parameters, company selection and the
// replication mode. Their effect is a flag of the connection.

#include "erp/credentials.h"
#include "erp/function_support.h"
#include "erp/routine_registry.h"

namespace trelvo::erp {

namespace {

// The flag is raised after checkRole returns, so an exception from it leaves roleEnabled as it
// was. NULL arguments reach the check as empty texts.
void setRole(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    ConnectionState& state = stateOf(ctx);
    checkRole(state.db(), argText(argv[0]).value_or(""), argText(argv[1]).value_or(""));
    state.roleEnabled = true;
    sqlite3_result_int(ctx, 1);
  });
}

void setNlsParameters(sqlite3_context* ctx, int, sqlite3_value**) {
  stateOf(ctx).nlsParameters = true;
  sqlite3_result_int(ctx, 1);
}

// The company changes only after the lookup succeeds, so a refused call keeps the earlier
// selection. Inactive companies are refused like unknown ones: with the seeded rows, 1 is accepted
// and 9 raises ORA-20001.
void setEmpresa(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    ConnectionState& state = stateOf(ctx);
    const auto code = argInteger(argv[0]);
    bool known = false;
    if (code) {
      Statement q(state.db(),
                  "SELECT 1 FROM VELMORA_EMPRESA WHERE CODIGO_EMPRESA = ? AND ATIVA = 1");
      q.bind(1, *code);
      known = q.step();
    }
    if (!known) {
      const std::string shown = code ? std::to_string(*code) : std::string("(nula)");
      throw SqlError("ORA-20001: Empresa " + shown + " não cadastrada.");
    }
    // known can be true only when code has a value, so the dereference holds.
    state.company = *code;
    sqlite3_result_int(ctx, 1);
  });
}

// What a new database session would have: no company, no replication mode.
void resetSession(sqlite3_context* ctx, int, sqlite3_value**) {
  // roleEnabled, nlsParameters and user are not touched, so they outlast the reset.
  ConnectionState& state = stateOf(ctx);
  state.company.reset();
  state.replicationMode = false;
  sqlite3_result_int(ctx, 1);
}

// NULL tells the caller that no company has been selected since the connection began or was last
// reset.
void getEmpresa(sqlite3_context* ctx, int, sqlite3_value**) {
  const auto& company = stateOf(ctx).company;
  if (company) {
    sqlite3_result_int64(ctx, *company);
  } else {
    sqlite3_result_null(ctx);
  }
}

void enableReplication(sqlite3_context* ctx, int, sqlite3_value**) {
  stateOf(ctx).replicationMode = true;
  sqlite3_result_int(ctx, 1);
}

// Returns the mode now in force, 0, just as enabling returns 1.
void disableReplication(sqlite3_context* ctx, int, sqlite3_value**) {
  stateOf(ctx).replicationMode = false;
  sqlite3_result_int(ctx, 0);
}

void replicationMode(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int(ctx, stateOf(ctx).replicationMode ? 1 : 0);
}

void nlsParameters(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int(ctx, stateOf(ctx).nlsParameters ? 1 : 0);
}

}  // namespace

// The user set on the connection wins, and the stored login is consulted only when that is empty.
// efetivarPreCadastro writes the result into the rows it creates.
std::string sessionUser(ConnectionState& state) {
  if (!state.user.empty()) return state.user;
  return storedLoginUser(state.db());
}

// Setters are registered as SQL functions too, so a plain SELECT can change the connection's
// state.
void registerSessionRoutines(ConnectionState& state) {
  defineFunction(state, "VELMORA_SET_ROLE", 2, setRole);
  defineFunction(state, "VELMORA_SET_NLS_PARAMETERS", 0, setNlsParameters);
  defineFunction(state, "VELMORA_NLS_PARAMETERS", 0, nlsParameters);
  defineFunction(state, "VELMORA_PKG_VELMORA_SET_EMPRESA", 1, setEmpresa);
  defineFunction(state, "VELMORA_PKG_VELMORA_GET_EMPRESA", 0, getEmpresa);
  defineFunction(state, "VELMORA_RESET_SESSION", 0, resetSession);
  defineFunction(state, "VELMORA_PKG_RPL_ENABLE_REPLICATION_MODE", 0, enableReplication);
  defineFunction(state, "VELMORA_PKG_RPL_DISABLE_REPLICATION_MODE", 0, disableReplication);
  defineFunction(state, "VELMORA_PKG_RPL_REPLICATION_MODE", 0, replicationMode);
}

}  // namespace trelvo::erp
