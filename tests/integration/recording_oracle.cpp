/*
 * Stands in for an Oracle driver by logging SQL texts and replaying scripted rows. recordOracle
 * gives the pools a factory; each connection it makes holds its own copy of the script, but all of
 * them append to the one list of the caller. Preparing a text logs it, picks the first matching
 * answer and wraps that in a ScriptedCursor, which then serves the rows.
 */
#include "integration/recording_oracle.h"

#include <algorithm>
#include <cctype>

#include "db/sql_params.h"

namespace trelvo::integration::test {

namespace {

// Searching backwards from position 0 can match only at the start, so this is a prefix test. Mixed
// case or a leading blank makes the text count as no select.
bool isSelect(const std::string& sql) {
  return sql.rfind("select", 0) == 0 || sql.rfind("SELECT", 0) == 0;
}

// The names of a select list, for a select whose columns the script omits.
std::vector<db::FieldDef> selectList(const std::string& sql) {
  std::string upper = sql;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The upper-cased copy serves only for searching; it has the same length, so its offsets cut the
  // original text and names keep their case. FROM is found only with a blank on each side.
  const auto select = upper.find("SELECT") + 6;
  std::string list = sql.substr(select, upper.find(" FROM ") - select);
  std::vector<db::FieldDef> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(start, comma - start);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    // Drops a table alias: p.CODIGO becomes CODIGO.
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
    if (!name.empty()) out.emplace_back(name, db::FieldCategory::Text);
    start = comma + 1;
  }
  return out;
}

class ScriptedCursor : public db::Cursor {
 public:
  ScriptedCursor(std::vector<db::FieldDef> columns, std::vector<std::vector<db::Value>> rows,
                 bool select)
      : columns_(std::move(columns)), rows_(std::move(rows)), select_(select) {}
  std::size_t parameterCount() const override { return 0; }
  void bind(std::size_t, const db::Value&, db::FieldCategory) override {}
  // Each execution starts again at the first row, while reset moves past the last one, so a reset
  // cursor gives no row until it is executed again.
  void execute() override { next_ = 0; }
  const std::vector<db::FieldDef>& columns() override { return columns_; }
  bool fetch(std::vector<db::Value>& row) override {
    if (next_ >= rows_.size()) return false;
    row = rows_[next_++];
    return true;
  }
  std::int64_t rowsAffected() override { return select_ ? 0 : 1; }
  void reset() override { next_ = rows_.size(); }

 private:
  std::vector<db::FieldDef> columns_;
  std::vector<std::vector<db::Value>> rows_;
  bool select_;
  std::size_t next_ = 0;
};

}  // namespace

RecordingOracle::RecordingOracle(std::vector<std::string>& sent, std::vector<OracleAnswer> script)
    : db::Connection(db::Dialect::Oracle), sent_(sent), script_(std::move(script)) {}

std::unique_ptr<db::Cursor> RecordingOracle::prepare(const std::string& sql, bool) {
  // Logged before the script is searched, so a text that no answer matches is recorded too.
  sent_.push_back(sql);
  const bool select = isSelect(sql);
  // Script order decides: a specific piece must stand before a general one, and an empty piece
  // last.
  for (const OracleAnswer& a : script_) {
    if (sql.find(a.piece) == std::string::npos) continue;
    return std::make_unique<ScriptedCursor>(a.columns.empty() ? selectList(sql) : a.columns, a.rows,
                                            select);
  }
  return std::make_unique<ScriptedCursor>(select ? selectList(sql) : std::vector<db::FieldDef>{},
                                          std::vector<std::vector<db::Value>>{}, select);
}

void recordOracle(SessionPools& pools, std::vector<std::string>& sent,
                  std::vector<OracleAnswer> script) {
  // The list is captured by reference and must outlive the pools' connections. The script is
  // copied for each connection, not moved, since the factory can run more than once.
  pools.setFactory([&sent, script = std::move(script)](
                       const db::ConnectionSettings&) -> std::unique_ptr<db::Connection> {
    return std::make_unique<RecordingOracle>(sent, script);
  });
}

std::string positional(const char* contractText) {
  return db::parseNamedParameters(contractText).positional;
}

}  // namespace trelvo::integration::test
