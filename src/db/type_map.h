#pragma once
// One mapping from a declared column type (Oracle names, as the ERP schema
// and the embedded schema declare them) to a field category, used by both
// drivers so a column converts the same way on each:
//
//   VARCHAR2, NVARCHAR2, VARCHAR, CHAR, NCHAR, TEXT  -> Text  (CHAR too: the
//       converter would refuse fixed-length text, and ERP columns such as a
//       state code are CHAR)
//   CLOB, NCLOB, LONG                                -> Memo
//   BLOB, RAW, LONG RAW, BINARY, VARBINARY           -> Blob
//   DATE                                             -> DateTime (an Oracle DATE has a time)
//   TIMESTAMP[(n)], DATETIME                         -> TimeStamp (as the original layer
//       typed Oracle time stamps; the converter writes its time of day only)
//   DATEONLY                                         -> Date  (embedded schema only)
//   TIME                                             -> Time
//   NUMBER(p) / NUMBER(p,0): p<=4 SmallInt, p<=9 Integer, p<=18 LargeInt,
//       else Decimal; so NUMBER(1) flags are SmallInt, not Boolean
//   NUMBER(p,s>0), DECIMAL, NUMERIC                  -> Decimal
//   MONEY, CURRENCY                                  -> Currency (Oracle has no such
//       type: there a column is never Currency)
//   NUMBER (no precision), FLOAT, BINARY_DOUBLE, BINARY_FLOAT, REAL, DOUBLE -> Float
//   INTEGER, INT, BIGINT                             -> LargeInt; SMALLINT -> SmallInt
//   BOOLEAN                                          -> Boolean
//   anything UNSIGNED, INTERVAL, ROWID, XMLTYPE, other names -> Unsupported
//
// A column without a declared type (an expression in SQLite) takes its
// category from its first non-null value (integer LargeInt, real Float, text
// Text, blob Blob; all null: Text).

#include <optional>
#include <string_view>

#include "db/dataset.h"

namespace trelvo::db {

struct ColumnType {
  FieldCategory category = FieldCategory::Unsupported;
  int size = 0;  // length or precision
  int scale = 0;
};

ColumnType categoryFromDeclaredType(std::string_view declared);

// Converts a value as a driver fetched it to the alternative its category
// holds (dates from their storage text, integers from reals, ...). Text
// that is not a date stays text.
// Decimal and Currency values become Decimal exactly: integers as they are,
// text as written, reals by their shortest text.
Value normalizeFetched(Value raw, FieldCategory category);

// A number as a driver writes it ('.' or ',' as the decimal mark, no
// thousands marks); nullopt when the text is not a number.
std::optional<Decimal> decimalFromDriverText(std::string_view text);

}  // namespace trelvo::db
