#pragma once
// Every statement the system sends is a named constant with two texts: the
// Oracle text exactly as the ERP contract quotes it, and the equivalent for
// the embedded SQLite ERP. The connection's dialect picks the text. Where
// the embedded text differs only in the tables' names (the ERP's table S.T
// is S_T there), it is not written out but derived (embeddedErpText):
//
//   inline constexpr db::Statement kSelectCliente{
//       "SelectCliente",
//       "SELECT ... FROM VELMORA_VEN.CLIENTE WHERE CODIGO_CLIENTE = :CODIGO"};
//   inline constexpr db::Statement kSetEmpresa{
//       "SetEmpresa", "BEGIN VELMORA_PKG.SET_EMPRESA(:EMPRESA); END;",
//       "SELECT VELMORA_PKG_VELMORA_SET_EMPRESA(:EMPRESA)"};
//   TRELVO_REGISTER_STATEMENT(kSelectCliente);
//
// Registered statements are checked by a unit test: both texts carry the
// same parameter names, and the code binds exactly those
// (checkStatementBinding). Registration runs from static initialisers: put
// the macro in a source file that the program links anyway (the one that
// uses the statement), since a static library's unreferenced object file is
// not linked.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace trelvo::db {

enum class Dialect { Oracle, Sqlite };

const char* dialectName(Dialect d);

// The Oracle text with every name of the ERP's schemas, VELMORA_xxx.NAME
// (any case, outside quoted literals), written VELMORA_xxx_NAME: the
// embedded ERP's form of its tables, sequences and routines.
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

// Process-wide list of the registered statements.
class StatementRegistry {
 public:
  static void add(const Statement& statement);
  static std::vector<const Statement*> all();
};

struct StatementRegistrar {
  explicit StatementRegistrar(const Statement& s) { StatementRegistry::add(s); }
};

#define TRELVO_DB_CONCAT_(a, b) a##b
#define TRELVO_DB_CONCAT(a, b) TRELVO_DB_CONCAT_(a, b)
#define TRELVO_REGISTER_STATEMENT(statement)                                                       \
  static const ::trelvo::db::StatementRegistrar TRELVO_DB_CONCAT(kStatementRegistrar_, __LINE__) { \
    statement                                                                                      \
  }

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
