#pragma once
// Every statement the system sends is a named constant with two texts: the
// Oracle text exactly as the ERP contract quotes it, and the equivalent for
// the embedded SQLite ERP. The connection's dialect picks the text. Where
// the embedded text differs only in the names of the ERP's objects (its
// table S.T is S_T there, a routine S.P.F the function S_P_F) and in the
// clock, it is not written out but derived (embeddedErpText):
//
//   inline constexpr db::Statement kSelectCliente{
//       "SelectCliente",
//       "SELECT ... FROM VELMORA_VEN.CLIENTE WHERE CODIGO_CLIENTE = :CODIGO"};
//   inline constexpr db::Statement kSetEmpresa{
//       "SetEmpresa", "BEGIN VELMORA_PKG.SET_EMPRESA(:EMPRESA); END;",
//       "SELECT VELMORA_PKG_VELMORA_SET_EMPRESA(:EMPRESA)"};
//
// Each module lists the statements it sends in one function returning a
// StatementList; the tests walk those lists: both texts carry the same
// parameter names, the code binds exactly those (checkStatementBinding),
// and a text written out by hand is not one the derivation gives.

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trelvo::db {

enum class Dialect { Oracle, Sqlite };

// The Oracle text as the embedded ERP takes it, outside quoted literals and
// names: every name in one of the ERP's schemas (VELMORA and VELMORA_xxx,
// any case) joined by '_' (the table VELMORA_VEN.PEDIDO is
// VELMORA_VEN_PEDIDO, the package routine VELMORA_FIN.PKG_CLIENTE.F the
// function VELMORA_FIN_PKG_CLIENTE_F; a sequence keeps its .NEXTVAL), and
// the clock SYSDATE called as the function it is there.
std::string embeddedErpText(std::string_view oracle);

struct Statement {
  const char* name;
  const char* oracle;
  // Null: embeddedErpText(oracle).
  const char* sqlite = nullptr;
  // Leaves state in the database session (a company selected, a mode
  // switched on): running it marks the connection, and the pool resets the
  // session before the next borrower gets it.
  bool changesSession = false;
  // Run as a write although its text reads: a routine called from a
  // SELECT writes through the same connection, or the answer decides a
  // write that follows (a check before an insert), so it must read what
  // that write will see.
  bool writes = false;
  // The Oracle text commits the transaction it runs in (a block that ends
  // in COMMIT) and the session goes on in a new one; where the other
  // dialect's text cannot commit, the db layer does the same after it.
  bool commits = false;

  const char* text(Dialect d) const {
    return d == Dialect::Oracle ? oracle : sqlite ? sqlite : derivedText();
  }

 private:
  // The derived embedded text, kept for the life of the process.
  const char* derivedText() const;
};

// The statements of a module, each listed once.
using StatementList = std::span<const Statement* const>;

// Every run of a statement through the db layer (a Query built from it, a
// working set writing its table) is reported to the observer, when one is
// set, with the parameter names bound for that run. The statement check of
// the tests records with it what the code really binds.
using StatementObserver =
    std::function<void(const Statement& statement, const std::vector<std::string>& bound)>;
void setStatementObserver(StatementObserver observer);
void noteStatementRun(const Statement& statement, const std::vector<std::string>& bound);
// Whether an observer is set: the names bound need not be listed otherwise.
bool statementsObserved();

// Empty when both texts of the statement use the same parameter names
// (case-insensitive, repetitions ignored) and `bound` names exactly those;
// otherwise a description of every difference, for a test to print.
std::string checkStatementBinding(const Statement& statement,
                                  const std::vector<std::string>& bound);
std::string checkStatementBinding(const Statement& statement,
                                  std::initializer_list<std::string_view> bound);

}  // namespace trelvo::db
