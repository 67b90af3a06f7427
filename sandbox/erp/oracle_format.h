#pragma once
// Oracle's date and number formats, as far as the ERP's statements use them.
// Dates travel as text "YYYY-MM-DD HH:MM:SS", the form the db layer stores.

#include <optional>
#include <string>
#include <string_view>

#include "common/regional.h"

namespace trelvo::erp {

using common::DateTime;

// Accepts "YYYY-MM-DD", optionally followed by " " or "T" and
// "HH:MM[:SS[.fff]]" and a trailing "Z".
std::optional<DateTime> parseStoredDate(std::string_view text);

// "YYYY-MM-DD HH:MM:SS".
std::string formatStoredDate(const DateTime& d);

// The local clock, to the second.
DateTime localNowSeconds();

// Date masks: YYYY YY MM DD HH24 HH MI SS, any other character copied, text
// in double quotes copied without the quotes. Tokens in any letter case.
std::string formatDate(const DateTime& d, std::string_view mask);
std::optional<DateTime> parseDate(std::string_view text, std::string_view mask);

struct NumberSymbols {
  char decimal = '.';
  char group = ',';
  std::string currency = "$";
};

// Number masks: FM prefix, 9, 0, G, D, ",", ".", L. Without FM the result is
// padded on the left to the mask's width plus one sign position; a value
// too large for the mask gives "#" characters.
std::string formatNumber(double value, std::string_view mask, const NumberSymbols& symbols);

// Number without a mask: shortest text that reads back the same value.
std::string formatPlainNumber(double value);

// Oracle's TO_NUMBER of a plain text ("." decimal mark); nullopt when invalid.
std::optional<double> parseNumber(std::string_view text);

}  // namespace trelvo::erp
