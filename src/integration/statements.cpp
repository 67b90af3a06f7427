#include "integration/statements.h"

#include "db/sql_params.h"
#include "db/text_util.h"

namespace trelvo::integration {

TRELVO_REGISTER_STATEMENT(kSetRole);
TRELVO_REGISTER_STATEMENT(kSetNlsParameters);
TRELVO_REGISTER_STATEMENT(kResetSession);
TRELVO_REGISTER_STATEMENT(kSequence);
TRELVO_REGISTER_STATEMENT(kDateServer);
TRELVO_REGISTER_STATEMENT(kTbPreCadastro);
TRELVO_REGISTER_STATEMENT(kTablePreCadastro);
TRELVO_REGISTER_STATEMENT(kTbPedido);
TRELVO_REGISTER_STATEMENT(kTablePedido);
TRELVO_REGISTER_STATEMENT(kTbPedidoItem);
TRELVO_REGISTER_STATEMENT(kTablePedidoItem);

std::string inlineValue(std::string_view text, std::string_view name, std::string_view value) {
  // The parser finds the parameters as the db layer does (never inside
  // literals or comments). Its positional text equals the original except
  // that each ":NAME" became '?', so both are walked side by side.
  const db::ParsedSql parsed = db::parseNamedParameters(text);
  const std::string wanted = db::toUpperAscii(name);
  std::string out;
  std::size_t i = 0;
  std::size_t occurrence = 0;
  for (char c : parsed.positional) {
    if (c == '?' && text[i] == ':' && occurrence < parsed.occurrences.size()) {
      const std::string& found = parsed.occurrences[occurrence++];
      const std::size_t length = found.size() + 1;
      if (found == wanted) {
        out.append(value);
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace trelvo::integration
