// Oracle built-ins the ERP's statements use, so that their SQLite texts stay
// close to the Oracle ones: NVL, DECODE, TRUNC, TO_CHAR, TO_DATE, TO_NUMBER,
// RPAD, LPAD, SYSDATE, USER, WM_CONCAT and NEXTVAL.

#include <cctype>
#include <cmath>
#include <string>

#include "erp/function_support.h"
#include "erp/oracle_format.h"
#include "erp/routine_registry.h"

namespace trelvo::erp {

namespace {

// SQLite has no date type, so a text that reads as a stored date counts as one. TRUNC and TO_CHAR
// choose between date and number by this.
std::optional<DateTime> dateArg(sqlite3_value* v) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return std::nullopt;
  const auto text = argText(v);
  return text ? parseStoredDate(*text) : std::nullopt;
}

NumberSymbols symbolsOf(const ConnectionState& state) {
  // The ERP's NLS set-up gives the Brazilian marks and currency.
  if (state.nlsParameters) return NumberSymbols{',', '.', "R$"};
  return NumberSymbols{};
}

void nvl(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_value(ctx, isOracleNull(argv[0]) ? argv[1] : argv[0]);
}

bool decodeMatches(sqlite3_value* a, sqlite3_value* b) {
  const bool aNull = isOracleNull(a), bNull = isOracleNull(b);
  // NULL matches NULL here, unlike SQL's =. This is settled first because the code below
  // dereferences argText.
  if (aNull || bNull) return aNull && bNull;
  const auto numeric = [](sqlite3_value* v) {
    const int t = sqlite3_value_type(v);
    return t == SQLITE_INTEGER || t == SQLITE_FLOAT;
  };
  // One numeric side is enough to compare as numbers, so 1 matches the text 1.0. Two texts, or a
  // side that is no number, are compared as text.
  if (numeric(a) || numeric(b)) {
    const auto x = parseNumber(*argText(a));
    const auto y = parseNumber(*argText(b));
    if (x && y) return *x == *y;
  }
  return *argText(a) == *argText(b);
}

void decode(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 3) {
    sqlite3_result_error(ctx, "ORA-00938: not enough arguments for function", -1);
    return;
  }
  // Search and result values come in pairs after the first argument. The bound i + 1 < argc keeps
  // a trailing default from being taken for a search value, and the first match wins.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (decodeMatches(argv[0], argv[i])) {
      sqlite3_result_value(ctx, argv[i + 1]);
      return;
    }
  }
  // An even count means a default is left over: DECODE(x, s1, r1, d) has four arguments.
  if (argc % 2 == 0) {
    sqlite3_result_value(ctx, argv[argc - 1]);
  } else {
    sqlite3_result_null(ctx);
  }
}

void trunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // Code that can throw runs inside guarded, because an exception must not unwind through SQLite's
  // C frames.
  guarded(ctx, [&] {
    if (isOracleNull(argv[0])) return sqlite3_result_null(ctx);
    if (const auto d = dateArg(argv[0])) {
      DateTime day = *d;
      day.hour = day.minute = day.second = day.millisecond = 0;
      return resultText(ctx, formatStoredDate(day));
    }
    const double value = *argNumber(argv[0]);
    const auto digits = argc > 1 ? argInteger(argv[1]).value_or(0) : 0;
    // Shifts the wanted digits before the point, cuts towards zero and shifts back: 1234.567 with
    // 2 gives 123456 and then 1234.56, with -2 it gives 12 and then 1200.
    const double scale = std::pow(10.0, static_cast<double>(digits));
    resultNumber(ctx, std::trunc(value * scale) / scale);
  });
}

void toChar(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  guarded(ctx, [&] {
    if (isOracleNull(argv[0])) return sqlite3_result_null(ctx);
    const auto mask = argc > 1 ? argText(argv[1]) : std::nullopt;
    if (const auto d = dateArg(argv[0])) {
      return resultText(ctx, mask ? formatDate(*d, *mask) : formatStoredDate(*d));
    }
    const double value = *argNumber(argv[0]);
    resultText(
        ctx, mask ? formatNumber(value, *mask, symbolsOf(stateOf(ctx))) : formatPlainNumber(value));
  });
}

void toDate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  guarded(ctx, [&] {
    const auto text = argText(argv[0]);
    if (!text) return sqlite3_result_null(ctx);
    const auto mask = argc > 1 ? argText(argv[1]) : std::nullopt;
    const auto d = mask ? parseDate(*text, *mask) : parseStoredDate(*text);
    if (!d) throw SqlError("ORA-01861: literal does not match format string");
    // Whatever the mask, the answer takes the stored form, so dateArg can read it again in an
    // enclosing TRUNC or TO_CHAR.
    resultText(ctx, formatStoredDate(*d));
  });
}

void toNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    const auto n = argNumber(argv[0]);
    if (!n) return sqlite3_result_null(ctx);
    resultNumber(ctx, *n);
  });
}

// Counts characters, not bytes, so accented names pad like Oracle's.
std::size_t utf8Length(const std::string& s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the top bits 10; counting the others gives characters, so São
  // counts 3 in its 4 bytes.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string utf8Prefix(const std::string& s, std::size_t chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Cuts only where the next character begins, so a multi-byte letter is not split.
      if (count == chars) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

void pad(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool right) {
  guarded(ctx, [&] {
    const auto text = argText(argv[0]);
    const auto width = argInteger(argv[1]);
    const std::string filler = argc > 2 ? argText(argv[2]).value_or("") : " ";
    // A NULL filler has become empty text by now, and an empty filler would make the modulo below
    // divide by zero.
    if (!text || !width || *width <= 0 || filler.empty()) return sqlite3_result_null(ctx);
    const auto target = static_cast<std::size_t>(*width);
    const std::string& s = *text;
    // Both LPAD and RPAD cut a longer text on the right: ABCDE to width 3 gives ABC.
    if (utf8Length(s) >= target) return resultText(ctx, utf8Prefix(s, target));
    std::string fill;
    for (std::size_t i = 0; utf8Length(fill) < target - utf8Length(s); ++i) {
      fill += filler[i % filler.size()];
    }
    fill = utf8Prefix(fill, target - utf8Length(s));
    resultText(ctx, right ? s + fill : fill + s);
  });
}

void rpad(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  pad(ctx, argc, argv, true);
}
void lpad(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  pad(ctx, argc, argv, false);
}

// Oracle's || skips NULLs; SQLite's gives NULL. CONCAT(a, b, ...) joins the
// way Oracle's || does.
void concat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  guarded(ctx, [&] {
    std::string out;
    for (int i = 0; i < argc; ++i) out += argText(argv[i]).value_or("");
    // Oracle does not tell empty text from NULL, so joining only NULLs gives NULL.
    if (out.empty()) return sqlite3_result_null(ctx);
    resultText(ctx, out);
  });
}

// Case mapping that also covers the accented letters of Portuguese
// (Latin-1 range, two bytes in UTF-8), as Oracle's UPPER and LOWER do.
std::string mapCase(const std::string& s, bool toUpper) {
  std::string out = s;
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x80) {
      out[i] = static_cast<char>(toUpper ? std::toupper(c) : std::tolower(c));
    } else if (c == 0xC3 && i + 1 < out.size()) {
      auto& next = reinterpret_cast<unsigned char&>(out[i + 1]);
      // The two cases lie 0x20 apart here: é is C3 A9 and É is C3 89. B7 and 97 are the division
      // and multiplication signs, which have no case. The byte length stays the same, so the
      // change is made in place.
      if (toUpper && next >= 0xA0 && next <= 0xBE && next != 0xB7) next -= 0x20;
      if (!toUpper && next >= 0x80 && next <= 0x9E && next != 0x97) next += 0x20;
      ++i;
    }
  }
  return out;
}

template <bool kToUpper>
void changeCase(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    resultText(ctx, mapCase(argText(argv[0]).value_or(""), kToUpper));
  });
}

void sysdate(sqlite3_context* ctx, int, sqlite3_value**) {
  guarded(ctx, [&] { resultText(ctx, formatStoredDate(localNowSeconds())); });
}

void user(sqlite3_context* ctx, int, sqlite3_value**) {
  guarded(ctx, [&] { resultText(ctx, sessionUser(stateOf(ctx))); });
}

void nextval(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    const std::string name = normaliseSequenceName(argText(argv[0]).value_or(""));
    SequenceStore* store = nullptr;
    try {
      // Only fetching the store is inside the try: its failure is reported as an unknown sequence
      // with the cause attached, while errors from next keep their own text.
      store = &stateOf(ctx).sequences();
    } catch (const std::exception& e) {
      throw SqlError(unknownSequenceMessage(name) + " (" + e.what() + ")");
    }
    sqlite3_result_int64(ctx, store->next(name));
  });
}

void wmConcatStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // SQLite gives zeroed memory on a group's first row and the same memory on later ones. It frees
  // it without running destructors, so only a pointer to the text is kept there.
  auto** acc = static_cast<std::string**>(sqlite3_aggregate_context(ctx, sizeof(std::string*)));
  if (acc == nullptr) return sqlite3_result_error_nomem(ctx);
  const auto text = argText(argv[0]);
  // NULLs are skipped and leave no stray comma.
  if (!text) return;
  guarded(ctx, [&] {
    if (*acc == nullptr) {
      *acc = new std::string(*text);
    } else {
      **acc += ',';
      **acc += *text;
    }
  });
}

void wmConcatFinal(sqlite3_context* ctx) {
  // Size 0 allocates nothing: acc is null when the group had no rows, and *acc is null when it
  // held only NULLs.
  auto** acc = static_cast<std::string**>(sqlite3_aggregate_context(ctx, 0));
  if (acc == nullptr || *acc == nullptr) return sqlite3_result_null(ctx);
  resultText(ctx, **acc);
  // Frees the text made in wmConcatStep; SQLite releases only the memory holding the pointer.
  delete *acc;
  *acc = nullptr;
}

}  // namespace

void registerOracleFunctions(ConnectionState& state) {
  // The trailing true goes to functions whose answer follows from their arguments alone; TO_CHAR
  // depends on the session's marks and goes without it, like SYSDATE, USER and NEXTVAL. Optional
  // arguments need one entry for each count, while -1 admits any count, so decode checks argc
  // itself.
  defineFunction(state, "NVL", 2, nvl, true);
  defineFunction(state, "DECODE", -1, decode, true);
  defineFunction(state, "TRUNC", 1, trunc, true);
  defineFunction(state, "TRUNC", 2, trunc, true);
  defineFunction(state, "TO_CHAR", 1, toChar);
  defineFunction(state, "TO_CHAR", 2, toChar);
  defineFunction(state, "TO_DATE", 1, toDate, true);
  defineFunction(state, "TO_DATE", 2, toDate, true);
  defineFunction(state, "TO_NUMBER", 1, toNumber, true);
  defineFunction(state, "RPAD", 2, rpad, true);
  defineFunction(state, "RPAD", 3, rpad, true);
  defineFunction(state, "LPAD", 2, lpad, true);
  defineFunction(state, "LPAD", 3, lpad, true);
  defineFunction(state, "CONCAT", -1, concat, true);
  defineFunction(state, "UPPER", 1, changeCase<true>, true);
  defineFunction(state, "LOWER", 1, changeCase<false>, true);
  defineFunction(state, "SYSDATE", 0, sysdate);
  defineFunction(state, "USER", 0, user);
  defineFunction(state, "NEXTVAL", 1, nextval);
  // An aggregate needs a step and a final function, so this one is registered with SQLite
  // directly.
  if (sqlite3_create_function_v2(state.db(), "WM_CONCAT", 1, SQLITE_UTF8, &state, nullptr,
                                 wmConcatStep, wmConcatFinal, nullptr) != SQLITE_OK) {
    throw SqlError(std::string("cannot define WM_CONCAT: ") + sqlite3_errmsg(state.db()));
  }
}

}  // namespace trelvo::erp
