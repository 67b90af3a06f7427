/*
 * Byte-wise helpers for trimming, ASCII letter case, HTML escaping and fixed-width padding, none
 * of which consult a locale. The case functions build on the single-character versions, and
 * padrc() combines AllTrim() and REPL(). Only padrc() looks at UTF-8 structure, because it alone
 * counts characters.
 */
#include "common/text.h"

#include <cstddef>

namespace trelvo::common {
namespace {

// A UTF-8 continuation byte (10xxxxxx) never starts a character.
bool startsCharacter(unsigned char byte) {
  return (byte & 0xC0) != 0x80;
}

}  // namespace

std::string so_numeros(std::string_view texto) {
  std::string out;
  for (char c : texto) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// The result points into the caller's text, so it must not outlive it. Text made up only of blanks
// gives an empty view.
std::string_view trim(std::string_view text, std::string_view blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

char toLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char toUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toLowerAscii(c);
  return out;
}

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toUpperAscii(c);
  return out;
}

// Non-ASCII letters must match byte for byte, so "É" and "é" differ.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  }
  return true;
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Text that
// is already escaped does change: "&lt;" becomes "&amp;lt;".
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string LTrim(std::string_view Text) {
  const std::size_t first = Text.find_first_not_of(kSpaces);
  return first == std::string_view::npos ? std::string() : std::string(Text.substr(first));
}

std::string Rtrim(std::string_view Text) {
  const std::size_t last = Text.find_last_not_of(kSpaces);
  return last == std::string_view::npos ? std::string() : std::string(Text.substr(0, last + 1));
}

std::string AllTrim(std::string_view InString) {
  return std::string(trim(InString, kSpaces));
}

std::string REPL(char Caractere, int nCaracteres) {
  return nCaracteres <= 0 ? std::string()
                          : std::string(static_cast<std::size_t>(nCaracteres), Caractere);
}

std::string padrc(std::string_view text, int nqtde) {
  if (nqtde <= 0) return {};
  std::string trimmed = AllTrim(text);
  // Count characters, not bytes, and never cut a multi-byte character apart.
  int count = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    if (!startsCharacter(static_cast<unsigned char>(trimmed[i]))) continue;
    // Stops at the first byte of the character after the last one wanted. For "ação" cut to 3 that
    // is byte 5, which keeps both bytes of "ç" and of "ã".
    if (count == nqtde) return trimmed.substr(0, i);
    ++count;
  }
  // Padding goes by the character count: "ção" to 5 gets two spaces although it already takes five
  // bytes.
  return trimmed + REPL(' ', nqtde - count);
}

}  // namespace trelvo::common
