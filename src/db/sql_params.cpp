#include "db/sql_params.h"

#include <algorithm>

#include "db/text_util.h"

namespace trelvo::db {

namespace {

bool isNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '$' || c == '#';
}

// Copies a quoted run starting at s[i] (the quote) up to its closing quote;
// a doubled quote inside stays part of the run.
std::size_t skipQuoted(std::string_view s, std::size_t i, std::string& out) {
  char q = s[i];
  out += s[i++];
  while (i < s.size()) {
    out += s[i];
    if (s[i] == q) {
      if (i + 1 < s.size() && s[i + 1] == q) {
        out += s[++i];
      } else {
        return i + 1;
      }
    }
    ++i;
  }
  return i;
}

}  // namespace

ParsedSql parseNamedParameters(std::string_view s) {
  ParsedSql r;
  r.positional.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\'' || c == '"') {
      i = skipQuoted(s, i, r.positional);
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      std::size_t end = s.find('\n', i);
      end = end == std::string_view::npos ? s.size() : end;
      r.positional.append(s.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t end = s.find("*/", i + 2);
      end = end == std::string_view::npos ? s.size() : end + 2;
      r.positional.append(s.substr(i, end - i));
      i = end;
    } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
      r.positional.append("::");
      i += 2;
    } else if (c == ':' && i + 1 < s.size() && isNameStart(s[i + 1])) {
      std::size_t end = i + 1;
      while (end < s.size() && isNameChar(s[end])) ++end;
      r.occurrences.push_back(toUpperAscii(s.substr(i + 1, end - i - 1)));
      r.positional += '?';
      i = end;
    } else {
      r.positional += c;
      ++i;
    }
  }
  return r;
}

std::vector<std::string> parameterNames(std::string_view sql) {
  std::vector<std::string> names;
  for (auto& n : parseNamedParameters(sql).occurrences) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
  }
  return names;
}

}  // namespace trelvo::db
