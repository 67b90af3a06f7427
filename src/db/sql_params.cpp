#include "db/sql_params.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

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
  return parsedQueryText(sql)->names;
}

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

std::shared_ptr<const ParsedQueryText> parsedQueryText(std::string_view sql) {
  // Texts built at run time with values inlined would fill the cache
  // without end: past the cap, a text is parsed for its query alone.
  constexpr std::size_t kMaxCachedTexts = 4096;
  // Never destroyed: a thread still running a query at exit finds it whole.
  struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const ParsedQueryText>, TextHash,
                       std::equal_to<>>
        texts;
  };
  static Cache& cache = *new Cache;
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.texts.find(sql); it != cache.texts.end()) return it->second;
  }
  auto text = std::make_shared<ParsedQueryText>();
  text->parsed = parseNamedParameters(sql);
  for (const auto& name : text->parsed.occurrences) {
    auto it = std::find(text->names.begin(), text->names.end(), name);
    text->occurrence.push_back(static_cast<std::size_t>(it - text->names.begin()));
    if (it == text->names.end()) text->names.push_back(name);
  }
  text->sql = sql;
  std::lock_guard lock(cache.mutex);
  if (cache.texts.size() >= kMaxCachedTexts) return text;
  return cache.texts.emplace(text->sql, std::move(text)).first->second;
}

}  // namespace trelvo::db
