#pragma once
// Text forms of dates, times and numbers in the converter's JSON.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/decimal.h"
#include "common/regional.h"

namespace trelvo::convert {

using common::DateTime;

// "yyyy-mm-dd hh:nn:ss" (fixed colons, no fraction of a second).
std::string DateTimeToISOTimeStamp(const DateTime& value);
// "YYYY-MM-DD".
std::string DateToISODate(const DateTime& value);
// "hh:nn:ss" joined by the given time separator.
std::string TimeToISOTime(const DateTime& value, char timeSeparator = ':');

// Readers by character position; the separators are not checked. They throw
// common::ConversionError for a short text, non-digits or an impossible value.
DateTime ISOTimeStampToDateTime(std::string_view text);
DateTime ISODateToDate(std::string_view text);
DateTime ISOTimeToTime(std::string_view text);

nlohmann::ordered_json BooleanToJSON(bool value);

// A binary float as a JSON number with at most 15 significant digits; whole
// values become JSON integers so they print without a fraction ("250").
nlohmann::ordered_json FloatToJSON(double value);

// Currency text with the pattern "0.00##": two to four decimal places, no
// thousands mark, the given decimal mark.
std::string CurrencyToText(double value, char decimalMark);
std::string CurrencyToText(const common::Decimal& value, char decimalMark);

// An exact decimal as a JSON number: whole values as JSON integers, others
// written with their decimal digits as they are ("999.99").
nlohmann::ordered_json DecimalToJSON(const common::Decimal& value);

}  // namespace trelvo::convert
