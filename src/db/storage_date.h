#pragma once
// Dates as the embedded (SQLite) database stores them: text
// "YYYY-MM-DD HH:MM:SS" for date-times and time stamps (".zzz" added only
// when there are milliseconds), "YYYY-MM-DD" for dates, "HH:MM:SS" for
// times. Text sorts in time order, and SQLite's date functions read it.

#include <optional>
#include <string>
#include <string_view>

#include "db/dataset.h"

namespace trelvo::db {

std::string formatStorageDate(const DateTime& value, FieldCategory category);
// Reads any of the three forms above ("T" also accepted between date and
// time, fraction of a second optional); nullopt when the text is not one.
std::optional<DateTime> parseStorageDate(std::string_view text);

}  // namespace trelvo::db
