#pragma once
// Every statement the system sends is a named constant with two texts: the
// Oracle text exactly as the ERP contract quotes it, and the equivalent for
// the embedded SQLite ERP. The connection's dialect picks the text.
//
//   inline constexpr db::Statement kSelectCliente{
//       "SelectCliente",
//       "SELECT ... FROM VELMORA_VEN.CLIENTE WHERE CODIGO_CLIENTE = :CODIGO",
//       "SELECT ... FROM VELMORA_VEN_CLIENTE WHERE CODIGO_CLIENTE = :CODIGO"};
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

struct Statement {
  const char* name;
  const char* oracle;
  const char* sqlite;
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

  const char* text(Dialect d) const { return d == Dialect::Oracle ? oracle : sqlite; }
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
