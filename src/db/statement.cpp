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

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

std::vector<const Statement*>& registry() {
  static std::vector<const Statement*> statements;
  return statements;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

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
  std::lock_guard lock(observerMutex());
  if (observerSlot()) observerSlot()(statement, bound);
}

namespace {

bool identifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

}  // namespace

std::string embeddedErpText(std::string_view oracle) {
  static constexpr std::string_view kSchema = "VELMORA_";
  std::string out(oracle);
  bool quoted = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '\'') quoted = !quoted;
    if (quoted || (i > 0 && identifierChar(out[i - 1]))) continue;
    if (!equalsIgnoreCase(std::string_view(out).substr(i, kSchema.size()), kSchema)) continue;
    std::size_t end = i + kSchema.size();
    while (end < out.size() && identifierChar(out[end])) ++end;
    if (end + 1 < out.size() && out[end] == '.' && identifierChar(out[end + 1])) out[end] = '_';
    i = end;
  }
  return out;
}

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

const char* dialectName(Dialect d) {
  return d == Dialect::Oracle ? "oracle" : "sqlite";
}

void StatementRegistry::add(const Statement& statement) {
  std::lock_guard lock(registryMutex());
  auto& all = registry();
  if (std::find(all.begin(), all.end(), &statement) == all.end()) all.push_back(&statement);
}

std::vector<const Statement*> StatementRegistry::all() {
  std::lock_guard lock(registryMutex());
  return registry();
}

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
