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

std::string LTrim(std::string_view Text) {
  std::size_t first = Text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(Text.substr(first));
}

std::string Rtrim(std::string_view Text) {
  std::size_t last = Text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string() : std::string(Text.substr(0, last + 1));
}

std::string AllTrim(std::string_view InString) {
  return LTrim(Rtrim(InString));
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
    if (count == nqtde) return trimmed.substr(0, i);
    ++count;
  }
  return trimmed + REPL(' ', nqtde - count);
}

}  // namespace trelvo::common
