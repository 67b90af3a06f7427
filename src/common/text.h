#pragma once
// Small text functions of the intakes. Texts are UTF-8; a "character" is a
// code point and a blank is the space character only (tabs and line breaks
// are ordinary characters here).

#include <string>
#include <string_view>

namespace trelvo::common {

// The digits 0 to 9 of `texto`, in order.
std::string so_numeros(std::string_view texto);

// `text` trimmed, then cut or padded with blanks to exactly `nqtde` characters.
std::string padrc(std::string_view text, int nqtde);

std::string AllTrim(std::string_view InString);
std::string LTrim(std::string_view Text);
std::string Rtrim(std::string_view Text);

// `nCaracteres` copies of `Caractere` (none for a count of 0 or less).
std::string REPL(char Caractere, int nCaracteres);

}  // namespace trelvo::common
