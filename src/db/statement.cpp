/*
 * Rewrites the Oracle text of a statement for the embedded ERP, and checks that both dialects and
 * the code agree on the parameter names. derivedText() keeps each rewritten text for later calls.
 * Separately, one process-wide observer can be told of statement runs; an atomic flag lets
 * noteStatementRun() skip the lock while none is set.
 */
#include "db/statement.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include "db/sql_params.h"
#include "db/text_util.h"

namespace trelvo::db {

namespace {

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Reports one direction only, so a full comparison takes a second call with the sides swapped.
void compare(std::string& report, const char* leftName, const std::set<std::string>& left,
             const char* rightName, const std::set<std::string>& right) {
  std::set<std::string> missing;
  std::set_difference(left.begin(), left.end(), right.begin(), right.end(),
                      std::inserter(missing, missing.begin()));
  if (!missing.empty()) {
    report += std::string(report.empty() ? "" : "; ") + "in " + leftName + " but not in " +
              rightName + ": " + joined(missing);
  }
}

}  // namespace

namespace {

std::atomic<bool> gObserved{false};

std::mutex& observerMutex() {
  static std::mutex m;
  return m;
}

StatementObserver& observerSlot() {
  static StatementObserver o;
  return o;
}

}  // namespace

void setStatementObserver(StatementObserver observer) {
  std::lock_guard lock(observerMutex());
  observerSlot() = std::move(observer);
  gObserved = static_cast<bool>(observerSlot());
}

bool statementsObserved() {
  return gObserved.load(std::memory_order_relaxed);
}

void noteStatementRun(const Statement& statement, const std::vector<std::string>& bound) {
  if (!gObserved.load(std::memory_order_relaxed)) return;
  // The observer runs with this non-recursive mutex held: its calls come one at a time, and it
  // must neither set another observer nor note a statement itself. The slot is tested again
  // because it may have been emptied since the flag was read.
  std::lock_guard lock(observerMutex());
  if (observerSlot()) observerSlot()(statement, bound);
}

namespace {

bool identifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

std::size_t wordEnd(std::string_view text, std::size_t from) {
  while (from < text.size() && identifierChar(text[from])) ++from;
  return from;
}

// VELMORA itself and every VELMORA_xxx.
bool erpSchema(std::string_view word) {
  // VELMORA and VELMORA_HR match, VELMORAX does not.
  static constexpr std::string_view kSchema = "VELMORA";
  return word.size() >= kSchema.size() &&
         equalsIgnoreCase(word.substr(0, kSchema.size()), kSchema) &&
         (word.size() == kSchema.size() || word[kSchema.size()] == '_');
}

bool sequenceValue(std::string_view word) {
  return equalsIgnoreCase(word, "NEXTVAL") || equalsIgnoreCase(word, "CURRVAL");
}

}  // namespace

std::string embeddedErpText(std::string_view oracle) {
  std::string out;
  out.reserve(oracle.size() + 8);
  char quote = 0;
  std::size_t i = 0;
  while (i < oracle.size()) {
    const char c = oracle[i];
    if (quote != 0 || !identifierChar(c)) {
      if (quote == 0 && (c == '\'' || c == '"')) {
        quote = c;
      } else if (c == quote) {
        // A doubled quote closes the literal and opens it again at once, so the end of 'it''s'
        // still counts as quoted.
        quote = 0;
      }
      out += c;
      ++i;
      continue;
    }
    std::size_t end = wordEnd(oracle, i);
    const std::string_view word = oracle.substr(i, end - i);
    // A column of an alias, or a parameter's name: no name of the ERP's.
    const bool qualified = i > 0 && (oracle[i - 1] == '.' || oracle[i - 1] == ':');
    out += word;
    if (!qualified && erpSchema(word)) {
      // S.T is the table S_T there, and a package routine S.P.F the
      // function S_P_F; a sequence's NEXTVAL keeps its dot.
      while (end + 1 < oracle.size() && oracle[end] == '.' && identifierChar(oracle[end + 1])) {
        const std::size_t next = wordEnd(oracle, end + 1);
        // VELMORA.SEQ.NEXTVAL becomes VELMORA_SEQ.NEXTVAL: SEQ is joined, then the loop stops with
        // end at the last dot, which the outer loop copies.
        if (sequenceValue(oracle.substr(end + 1, next - end - 1))) break;
        out += '_';
        out += oracle.substr(end + 1, next - end - 1);
        end = next;
      }
    } else if (!qualified && equalsIgnoreCase(word, "SYSDATE")) {
      // The embedded ERP's clock is a function.
      std::size_t after = end;
      while (after < oracle.size() && oracle[after] == ' ') ++after;
      if (after == oracle.size() || oracle[after] != '(') out += "()";
    }
    i = end;
  }
  return out;
}

// The cache key is the address of the Oracle text, not its content, so that text must stay in
// place unchanged, as a string literal does. Returned pointers survive the map's growth, because
// it does not move its elements and none is erased.
const char* Statement::derivedText() const {
  static std::shared_mutex mutex;
  static std::unordered_map<const char*, std::string> texts;
  {
    std::shared_lock lock(mutex);
    if (auto it = texts.find(oracle); it != texts.end()) return it->second.c_str();
  }
  std::lock_guard lock(mutex);
  return texts.try_emplace(oracle, embeddedErpText(oracle)).first->second.c_str();
}

// Returns an empty string when all names agree. With ID and QTY in both texts but only ID bound, a
// statement named UPD_ITEM gives "UPD_ITEM: in oracle but not in the bound names: QTY".
std::string checkStatementBinding(const Statement& statement,
                                  const std::vector<std::string>& bound) {
  auto names = [](std::string_view sql) {
    auto v = parameterNames(sql);
    return std::set<std::string>(v.begin(), v.end());
  };
  std::set<std::string> oracle = names(statement.oracle);
  std::set<std::string> sqlite = names(statement.text(Dialect::Sqlite));
  std::set<std::string> code;
  for (const auto& b : bound) code.insert(toUpperAscii(b));
  std::string report;
  compare(report, "oracle", oracle, "sqlite", sqlite);
  compare(report, "sqlite", sqlite, "oracle", oracle);
  // The sqlite names need no check against the bound ones: if both sets equal oracle's, they equal
  // each other.
  compare(report, "oracle", oracle, "the bound names", code);
  compare(report, "the bound names", code, "oracle", oracle);
  if (!report.empty()) report = std::string(statement.name) + ": " + report;
  return report;
}

std::string checkStatementBinding(const Statement& statement,
                                  std::initializer_list<std::string_view> bound) {
  return checkStatementBinding(statement, std::vector<std::string>(bound.begin(), bound.end()));
}

}  // namespace trelvo::db
