#pragma once
// Small text functions. Texts are UTF-8; a "character" is a code point. The
// intakes' functions (so_numeros to REPL) take the space character as the
// only blank (tabs and line breaks are ordinary characters there); the
// general helpers below name the blank set each caller needs.

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace trelvo::common {

// Blank sets for trim() and parseInteger().
// The space only: the intakes, regional number and date texts, declared types.
inline constexpr std::string_view kSpaces = " ";
// Space and tab: HTTP header values (optional white space), configuration and
// field texts.
inline constexpr std::string_view kSpacesAndTabs = " \t";
// What the C library's isspace() takes: the embedded ERP's number and name texts.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\v\f\r";

// `text` without leading and trailing characters of `blanks`.
std::string_view trim(std::string_view text, std::string_view blanks);

// ASCII letter case: only a-z and A-Z change; every other byte (UTF-8 ones
// included) stays, and no locale is consulted.
char toLowerAscii(char c);
char toUpperAscii(char c);
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// `text` safe as HTML element content or a quoted attribute value: & < > " '
// as character references.
std::string htmlEscape(std::string_view text);

// The whole of `text` as an integer: characters of `blanks` around it, one
// optional sign, then decimal digits only. nullopt otherwise, or when the
// value does not fit Int.
template <typename Int>
std::optional<Int> parseInteger(std::string_view text, std::string_view blanks) {
  std::string_view s = trim(text, blanks);
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // Parsed with the sign attached, so the most negative value still fits.
  std::string digits(s);
  if (negative) digits.insert(digits.begin(), '-');
  Int value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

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
