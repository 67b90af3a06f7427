#include "db/secrets.h"

#include <string_view>

#include "db/text_util.h"

namespace trelvo::db {

namespace {

constexpr std::string_view kMask = "***";

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Where the key starts at `at` as a whole word (not the tail of a longer
// name such as "OLDPWD=").
bool keyAt(const std::string& text, std::size_t at, std::string_view key) {
  if (at + key.size() > text.size()) return false;
  if (at > 0 && isNameChar(text[at - 1])) return false;
  return equalsIgnoreCase(std::string_view(text).substr(at, key.size()), key);
}

// End of a connection-string value starting at `from`: a braced value ends
// after its closing brace ("}}" is an escaped brace), a plain one at ';'.
std::size_t itemValueEnd(const std::string& text, std::size_t from) {
  if (from < text.size() && text[from] == '{') {
    for (std::size_t i = from + 1; i < text.size(); ++i) {
      if (text[i] != '}') continue;
      if (i + 1 < text.size() && text[i + 1] == '}') {
        ++i;
        continue;
      }
      return i + 1;
    }
    return text.size();
  }
  const std::size_t semicolon = text.find(';', from);
  return semicolon == std::string::npos ? text.size() : semicolon;
}

// End of the word after IDENTIFIED BY: a quoted word ends after its quote,
// a plain one at a blank, quote, semicolon or the end.
std::size_t wordEnd(const std::string& text, std::size_t from) {
  if (from < text.size() && text[from] == '"') {
    const std::size_t quote = text.find('"', from + 1);
    return quote == std::string::npos ? text.size() : quote + 1;
  }
  std::size_t i = from;
  while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' &&
         text[i] != '\r' && text[i] != '\'' && text[i] != '"' && text[i] != ';') {
    ++i;
  }
  return i;
}

std::size_t maskFrom(std::string& text, std::size_t from, std::size_t end) {
  if (end <= from) return from;
  text.replace(from, end - from, kMask);
  return from + kMask.size();
}

}  // namespace

std::string scrubSecrets(std::string text) {
  static constexpr std::string_view kItems[] = {"PWD=", "PASSWORD="};
  static constexpr std::string_view kIdentifiedBy = "IDENTIFIED BY";
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (std::string_view key : kItems) {
      if (keyAt(text, i, key)) {
        const std::size_t from = i + key.size();
        i = maskFrom(text, from, itemValueEnd(text, from)) - 1;
        break;
      }
    }
    if (keyAt(text, i, kIdentifiedBy)) {
      std::size_t from = i + kIdentifiedBy.size();
      while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
      i = maskFrom(text, from, wordEnd(text, from)) - 1;
    }
  }
  return text;
}

}  // namespace trelvo::db
