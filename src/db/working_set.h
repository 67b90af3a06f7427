#pragma once
// A query whose rows are edited in memory (cached updates) and written to
// one table later. applyUpdates() writes every pending row: INSERT for an
// appended row (its non-null fields), UPDATE of the changed fields by key
// for an edited row, DELETE by key for a deleted one. A refused row does not
// stop the others; each refusal goes to the reconcile handler with the
// database's message, in row order (deletions first). A written row is
// marked unchanged at once, so a later apply never writes it twice;
// refused rows stay pending until commitUpdates() clears the change log.
//
// The table and column names in the generated statements are the ones the
// code gives (the table) and the select's field names; they are checked to
// be plain SQL names, and every value is a bound parameter.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/query.h"

namespace trelvo::db {

enum class UpdateKind { Insert, Modify, Delete };

struct ApplyError {
  const Row& row;
  UpdateKind kind;
  std::string message;
};

using ReconcileHandler = std::function<void(const ApplyError&)>;

class WorkingSet : public Query {
 public:
  // table: the table the rows go to, in the connection's dialect (e.g.
  // "VELMORA_VEN.PEDIDO" or "VELMORA_VEN_PEDIDO"); keyFields: its key.
  WorkingSet(Connection& connection, std::string_view selectSql, std::string table,
             std::vector<std::string> keyFields);
  WorkingSet(Connection& connection, const Statement& select, const Statement& table,
             std::vector<std::string> keyFields);

  const std::string& table() const { return table_; }
  const std::vector<std::string>& keyFields() const { return keyFields_; }
  // Fields never written (computed columns of the select).
  void setReadOnlyFields(std::vector<std::string> names) { readOnly_ = std::move(names); }

  // Returns the number of refused rows.
  std::size_t applyUpdates(const ReconcileHandler& reconcile = {});

 private:
  bool writable(const Field& f) const;
  std::vector<std::size_t> writableFields() const;  // distinct names, select order
  std::vector<std::size_t> keyIndexes() const;
  // The columns an apply writes and, once a row needs them, the key's.
  struct Columns {
    std::vector<std::size_t> writable;
    std::optional<std::vector<std::size_t>> keys;
  };
  void applyRow(Row& row, UpdateKind kind, Columns& columns);
  void runStatement(const std::string& sql,
                    const std::vector<std::pair<Value, FieldCategory>>& values, bool mustAffectRow);

  std::string table_;
  // The statement naming the table, when built from one.
  const Statement* tableStatement_ = nullptr;
  std::vector<std::string> keyFields_;
  std::vector<std::string> readOnly_;
};

}  // namespace trelvo::db
