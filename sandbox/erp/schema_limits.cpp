// Oracle refuses a text longer than its VARCHAR2 column; SQLite stores it.
// Every table gets triggers that refuse such rows with Oracle's error.

#include <string>
#include <vector>

#include "erp/schema.h"
#include "erp/sql_util.h"

namespace trelvo::erp {

namespace {

struct TextColumn {
  std::string name;
  int maxLength;
};

std::vector<TextColumn> textColumns(sqlite3* db, const std::string& table) {
  std::vector<TextColumn> out;
  Statement q(db, "SELECT name, type FROM pragma_table_info(?)");
  q.bind(1, table);
  while (q.step()) {
    const std::string type = q.text(1);
    constexpr std::string_view kPrefix = "VARCHAR2(";
    if (type.rfind(kPrefix, 0) != 0) continue;
    out.push_back({q.text(0), std::stoi(type.substr(kPrefix.size()))});
  }
  return out;
}

// "VELMORA_VEN_PEDIDO" -> "VELMORA_VEN"."PEDIDO", as Oracle names it.
std::string oracleName(const std::string& table, const std::string& column) {
  static constexpr std::string_view kSchemas[] = {"VELMORA_VEN_", "VELMORA_FIN_", "VELMORA_MAT_",
                                                  "VELMORA_"};
  for (auto schema : kSchemas) {
    if (table.rfind(schema, 0) == 0) {
      std::string name(1, '"');
      name.append(schema.substr(0, schema.size() - 1)).append("\".\"");
      return name.append(table, schema.size()).append("\".\"").append(column).append(1, '"');
    }
  }
  return "\"" + table + "\".\"" + column + "\"";
}

// One statement for every column (the first column too long, in table
// order, is the one named): a statement per column made a wide row's
// insert run dozens of trigger steps.
std::string checks(const std::string& table, const std::vector<TextColumn>& columns) {
  std::string body = " SELECT CASE";
  for (const auto& c : columns) {
    body += " WHEN length(NEW.\"" + c.name + "\") > " + std::to_string(c.maxLength) +
            " THEN RAISE(ABORT, 'ORA-12899: value too large for column " +
            oracleName(table, c.name) + " (maximum: " + std::to_string(c.maxLength) + ")')";
  }
  return body + " END;";
}

}  // namespace

void addLengthChecks(sqlite3* db) {
  std::vector<std::string> tables;
  {
    Statement q(db,
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"
                " ORDER BY name");
    while (q.step()) tables.push_back(q.text(0));
  }
  for (const auto& table : tables) {
    const auto columns = textColumns(db, table);
    if (columns.empty()) continue;
    const std::string body = checks(table, columns);
    // An update checks only when it sets a text column (closing an order
    // sets a flag, and runs no check).
    std::string textNames;
    for (const auto& c : columns) textNames += (textNames.empty() ? "\"" : ", \"") + c.name + "\"";
    for (const std::string event : {"INSERT", "UPDATE"}) {
      const std::string when = event == "UPDATE" ? "UPDATE OF " + textNames : event;
      execute(db, "CREATE TRIGGER \"" + table + "_LEN_" + event + "\" BEFORE " + when + " ON \"" +
                      table + "\" FOR EACH ROW BEGIN" + body + " END");
    }
  }
}

}  // namespace trelvo::erp
