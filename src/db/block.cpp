/*
 * Runs a block whole on Oracle, or part by part on SQLite inside one transaction. Each part
 * becomes its own Query and receives just the parameters it names, while the bound names gather in
 * one list that is reported after the commit.
 */
#include "db/block.h"

#include <string_view>

#include "db/query.h"

namespace trelvo::db {

namespace {

// The views point into the caller's text, which must outlive them; "A;\nB" gives "A" and "B".
std::vector<std::string_view> splitSequence(std::string_view text) {
  std::vector<std::string_view> parts;
  const std::string_view separator = kBlockSeparator;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + separator.size());
  }
  return parts;
}

void bindPresent(Query& query, const BlockParams& params, std::vector<std::string>* bound) {
  for (const auto& [name, value] : params) {
    if (!query.hasParam(name)) continue;
    query.bind(name, value);
    if (bound) bound->push_back(name);
  }
}

}  // namespace

void runBlock(Connection& connection, const Statement& block, const BlockParams& params) {
  if (connection.dialect() == Dialect::Oracle) {
    Query query(connection, block);
    bindPresent(query, params, nullptr);
    query.execute();
    return;
  }
  // SQLite: the parts run as plain texts; the block's run is reported
  // once, with every name its parts bound.
  std::vector<std::string> bound;
  // Opened before the loop, so a part that throws undoes the earlier ones through the destructor.
  Transaction transaction(connection);
  for (std::string_view part : splitSequence(block.text(Dialect::Sqlite))) {
    Query query(connection, std::string(part));
    bindPresent(query, params, &bound);
    query.execute();
  }
  transaction.commit();
  noteStatementRun(block, bound);
}

}  // namespace trelvo::db
