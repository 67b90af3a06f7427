#pragma once
// Named parameters in SQL text: ":NAME" (letters, digits, '_', '$', '#';
// starting with a letter or '_'), case-insensitive, a name may occur several
// times. Not parameters: ':' inside string literals, quoted identifiers and
// comments, "::" (a cast in some dialects) and ":=" (PL/SQL assignment).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trelvo::db {

struct ParsedSql {
  std::string positional;                // the text with every ":NAME" replaced by '?'
  std::vector<std::string> occurrences;  // upper-case name of each '?', in order
};

ParsedSql parseNamedParameters(std::string_view sql);

// Distinct upper-case parameter names, in order of first occurrence.
std::vector<std::string> parameterNames(std::string_view sql);

// A text as a query runs it: parsed once per process for the texts that run
// again and again (an order runs some 160 statements), never changed after.
struct ParsedQueryText {
  std::string sql;
  ParsedSql parsed;
  std::vector<std::string> names;       // distinct, in order of first occurrence
  std::vector<std::size_t> occurrence;  // '?' position -> index in names
};
std::shared_ptr<const ParsedQueryText> parsedQueryText(std::string_view sql);

}  // namespace trelvo::db
