/*
 * Serves the console: its page files, JSON views of recent calls, their log lines, card orders and
 * failed settlement jobs, and one POST that retries a job. Console::serve() checks the caller's
 * address and the method, then picks a handler by exact path; the handlers read the process's
 * journal, log and figures or borrow a database connection. servePage() writes a token from
 * ConsoleTokens into a file that has the mark, and serveReprocessar() demands such a token, so a
 * page load must come before a retry. A standard exception from a handler becomes a 503 in
 * serve().
 */
#include "server/console_endpoint.h"

#include <charconv>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "common/call_journal.h"
#include "common/clock.h"
#include "common/diag_log.h"
#include "common/log_sink.h"
#include "common/metrics.h"
#include "db/config.h"
#include "db/erp_session.h"
#include "rest/session.h"
#include "server/console_erp.h"
#include "settlement/service.h"
#include "web/web_root.h"

namespace trelvo::server {

namespace {

using Json = nlohmann::ordered_json;
using std::chrono::system_clock;

// Calls listed by serveChamadas() when the request gives no n.
constexpr std::size_t kDefaultCalls = 100;
// Most failed jobs that serveCartoes() asks the queue for.
constexpr std::size_t kMaxFailedJobs = 100;
// Where the page's token goes in its file.
constexpr std::string_view kTokenMark = "{{CONSOLE_TOKEN}}";

void answerText(http::Response& res, int status, std::string text) {
  res.status = status;
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.headers.set("Cache-Control", "no-store");
  res.body = std::move(text);
}

// Log lines and database text may hold bytes that aren't valid UTF-8. The replace handler swaps
// them for the replacement character; the library's default would throw, and serve() would turn
// the whole view into a 503.
void answerJson(http::Response& res, const Json& body) {
  res.status = 200;
  res.headers.set("Content-Type", "application/json; charset=utf-8");
  res.headers.set("Cache-Control", "no-store");
  res.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// True only when the whole text is one number that fits T: "12" passes, while "", "12a", "+5" and
// " 5" fail, as does "-1" for an unsigned T. Callers must not use out after a false result, since
// "12a" has already stored 12 in it.
template <typename T>
bool parseNumber(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Formats in UTC with milliseconds, whatever the process's time zone: 1500 ms after the epoch
// gives 1970-01-01T00:00:01.500Z.
std::string isoTime(system_clock::time_point t) {
  const std::time_t s = system_clock::to_time_t(t);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()) % 1000;
  std::tm tm{};
  // The reentrant form writes to the local tm, so requests on different threads don't share a
  // buffer.
  gmtime_r(&s, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms.count()));
  return buf;
}

// Collects the differences of all bytes instead of stopping at the first, so the time taken
// doesn't show how much of a token matched. Only a different length returns early.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// The samples of the process's figures, by family: labels text -> value.
using Samples = std::map<std::string, std::vector<std::pair<std::string, double>>, std::less<>>;

// Picks the wanted families out of the metrics text. A line such as name{pool="a"} 3 is stored
// under name with the labels text pool="a" and the value 3. The value is whatever follows the last
// space, so a space inside a label does no harm, but nothing may come after the value.
Samples readFigures(const std::string& text, std::initializer_list<std::string_view> wanted) {
  Samples out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto brace = line.find('{');
    const auto space = line.rfind(' ');
    if (space == std::string::npos) continue;
    // Without labels brace is npos, the largest value, so min() falls back to the space and the
    // name ends there.
    const std::string name = line.substr(0, std::min(brace, space));
    bool keep = false;
    for (std::string_view w : wanted) keep |= name == w;
    if (!keep) continue;
    std::string labels;
    if (brace != std::string::npos && brace < space) {
      const auto close = line.rfind('}', space);
      if (close == std::string::npos) continue;
      labels = line.substr(brace + 1, close - brace - 1);
    }
    double value = 0;
    // A value that can't be read costs only its own line; the other figures are still returned.
    try {
      value = std::stod(line.substr(space + 1));
    } catch (const std::exception&) {
      continue;
    }
    out[name].emplace_back(labels, value);
  }
  return out;
}

// The value of label `name` in `a="x",b="y"` (the figures' own labels
// carry no escaped quotes).
std::string labelValue(const std::string& labels, std::string_view name) {
  const std::string key = std::string(name) + "=\"";
  const auto at = labels.find(key);
  if (at == std::string::npos) return {};
  // For pool in pool="a",state="b" the key is 6 characters long, so from is 6, the closing quote
  // is at 7 and the result is a.
  const auto from = at + key.size();
  const auto to = labels.find('"', from);
  return labels.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Turns one family into an object from label value to figure. Samples that share the label value
// overwrite each other and aren't summed, so the label must tell the family's samples apart by
// itself. An absent family gives an empty object.
Json byLabel(const Samples& samples, std::string_view family, std::string_view label) {
  Json out = Json::object();
  const auto it = samples.find(family);
  if (it == samples.end()) return out;
  for (const auto& [labels, value] : it->second) out[labelValue(labels, label)] = value;
  return out;
}

// Takes the first sample of a family without looking at its labels. An absent family reads as 0,
// the same as a real zero.
double single(const Samples& samples, std::string_view family) {
  const auto it = samples.find(family);
  return it == samples.end() || it->second.empty() ? 0 : it->second.front().second;
}

// An absent figure becomes null, so the page can tell it from a measured 0; 0.25 s becomes 250.
Json milliseconds(const std::optional<double>& seconds) {
  return seconds ? Json(*seconds * 1000.0) : Json(nullptr);
}

Json callJson(const common::CallRecord& c) {
  Json j = Json::object();
  j["numero"] = c.number;
  j["hora"] = isoTime(c.at);
  j["operacao"] = common::intakeOperationName(c.operation);
  j["identificador"] = c.identifier;
  j["resultado"] = common::callOutcomeName(c.outcome);
  j["mensagem"] = c.message;
  j["duracao_ms"] = c.seconds * 1000.0;
  // Both ends of a range are included: the ranges 10 to 12 and 20 to 20 make 3 + 1 = 4 lines.
  std::size_t lines = 0;
  for (const auto& [first, last] : c.logLines) lines += last - first + 1;
  j["linhas_log"] = lines;
  return j;
}

// Each row becomes an object whose keys keep the order of the row's columns, because Json is the
// ordered variant.
Json rowsJson(const std::vector<ConsoleRow>& rows) {
  Json out = Json::array();
  for (const ConsoleRow& row : rows) {
    Json r = Json::object();
    for (const auto& [name, text] : row) r[name] = text;
    out.push_back(std::move(r));
  }
  return out;
}

// Local date-times of the ERP compared field by field.
bool before(const common::DateTime& a, const common::DateTime& b) {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.millisecond) <
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.millisecond);
}

}  // namespace

std::string ConsoleTokens::issue() {
  // As random as a session id, and made the same way.
  std::string token = rest::newSessionId();
  // The token is made before the lock is taken, so the lock covers only the list.
  std::lock_guard lock(mutex_);
  // New tokens go to the back, so the front is the oldest and is dropped once more than kKept are
  // held. A page left open can therefore lose its token to later page loads before kValid has
  // passed.
  tokens_.emplace_back(token, std::chrono::steady_clock::now());
  while (tokens_.size() > kKept) tokens_.pop_front();
  return token;
}

// Checking doesn't use a token up, so one loaded page can retry several jobs until its token
// expires or is pushed out.
bool ConsoleTokens::valid(std::string_view token) {
  if (token.empty()) return false;
  // The steady clock measures age, so setting the system time neither extends nor ends a token's
  // life.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  bool found = false;
  // A token exactly kValid old no longer counts. The loop doesn't stop at a match, so its length
  // doesn't show where in the list the token was found.
  for (const auto& [t, issued] : tokens_) found |= now - issued < kValid && sameText(t, token);
  return found;
}

Console::Console(const MetricsAccess& access, settlement::SettlementService& settlement,
                 std::string configPath)
    : access_(access), settlement_(settlement), configPath_(std::move(configPath)) {}

// Accepts kConsolePath itself or kConsolePath followed by a slash; a longer word that merely
// begins the same way is left to the other routes. The size test must come before the index.
bool Console::matches(const http::Request& req) {
  const std::string_view path = req.path;
  return path == kConsolePath ||
         (path.starts_with(kConsolePath) && path.size() > kConsolePath.size() &&
          path[kConsolePath.size()] == '/');
}

void Console::serve(const http::Request& req, http::Response& res) {
  // Comes first, so a caller that isn't allowed gets the same 403 for every console path, whether
  // it exists or not.
  if (!access_.allows(req.remoteAddress)) return answerText(res, 403, "Forbidden");
  const std::string_view path = req.path;
  const bool post = path == "/console/reprocessar";
  const char* allowed = post ? "POST" : "GET, HEAD";
  // The method is judged before the path is looked up, so a POST to an unknown console path gets
  // 405, while a GET to it gets 404.
  if (post ? req.method != "POST" : (req.method != "GET" && req.method != "HEAD")) {
    res.headers.set("Allow", allowed);
    return answerText(res, 405, "Method Not Allowed");
  }
  try {
    if (path == kConsolePath) return servePage(res, "console.html", "text/html");
    if (path == "/console/console.js") {
      return servePage(res, "console.js", "text/javascript");
    }
    if (path == "/console/console.css") return servePage(res, "console.css", "text/css");
    if (path == "/console/agora") return serveAgora(res);
    if (path == "/console/chamadas") return serveChamadas(req, res);
    if (path == "/console/log") return serveLog(req, res);
    if (path == "/console/cartoes") return serveCartoes(res);
    if (path == "/console/pedido") return servePedido(req, res);
    if (post) return serveReprocessar(req, res);
    answerText(res, 404, "Not Found");
  } catch (const std::exception& e) {
    common::diagWarn("console", std::string(req.path) + ": " + e.what());
    // A handler may have set headers or part of a body before it threw, so the 503 starts from an
    // empty response.
    res = http::Response{};
    answerText(res, 503, std::string("Indisponível: ") + e.what());
  }
}

// The file name comes from the literals in serve(), not from the request, and must stay that way
// because it is joined to a path unchecked. The file is read again for each request, so an edited
// page shows without a restart.
void Console::servePage(http::Response& res, std::string_view file, std::string_view type) {
  const std::filesystem::path where = web::webRootDir() / "templates" / std::string(file);
  std::ifstream in(where, std::ios::binary);
  if (!in) return answerText(res, 404, "Not Found");
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the first mark is replaced. A file without one issues no token, and so pushes no other
  // page's token out of the list.
  const auto mark = body.find(kTokenMark);
  if (mark != std::string::npos) body.replace(mark, kTokenMark.size(), tokens_.issue());
  res.status = 200;
  res.headers.set("Content-Type", std::string(type) + "; charset=utf-8");
  // The body may carry a token, and a page shown again from a cache could bring back one that has
  // expired.
  res.headers.set("Cache-Control", "no-store");
  res.headers.set("X-Content-Type-Options", "nosniff");
  // Nothing but its own files, and never inside another site's frame.
  res.headers.set("Content-Security-Policy",
                  "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
  res.headers.set("X-Frame-Options", "DENY");
  res.body = std::move(body);
}

// Joins two sources: the call journal for rates and times by operation, and the rendered metrics
// for sessions, pools, gateway and jobs. The same instant serves the rates and the agora field, so
// the page can line them up.
void Console::serveAgora(http::Response& res) {
  const system_clock::time_point now = common::clock().now();
  const common::CallJournal::Rates rates = common::callJournal().rates(now);
  Json j = Json::object();
  j["agora"] = isoTime(now);
  j["inicio"] = isoTime(rates.first);
  j["intervalo_s"] = common::CallJournal::kBucket.count();
  Json ops = Json::object();
  // The loop counters are cast to the enums and also index the arrays, so both enums must run from
  // 0 without gaps up to their count constants.
  for (std::size_t op = 0; op < common::kIntakeOperations; ++op) {
    Json o = Json::object();
    Json series = Json::object();
    for (std::size_t out = 0; out < common::kCallOutcomes; ++out) {
      series[common::callOutcomeName(static_cast<common::CallOutcome>(out))] =
          rates.counts[op][out];
    }
    o["chamadas"] = std::move(series);
    o["total"] = rates.calls[op];
    o["p50_ms"] = milliseconds(rates.p50[op]);
    o["p99_ms"] = milliseconds(rates.p99[op]);
    ops[common::intakeOperationName(static_cast<common::IntakeOperation>(op))] = std::move(o);
  }
  j["operacoes"] = std::move(ops);

  // The metrics are rendered once and the fields below are picked from that one text. A family
  // must be listed here to be found later; otherwise it would read as 0 or empty.
  const Samples figures = readFigures(
      common::metrics().render(),
      {"trelvo_sessions", "trelvo_db_connections_open", "trelvo_db_connections_in_use",
       "trelvo_gateway_calls_total", "trelvo_settlement_jobs", "trelvo_settlement_orders_at_risk"});
  j["sessoes"] = single(figures, "trelvo_sessions");
  Json pools = Json::object();
  const Json open = byLabel(figures, "trelvo_db_connections_open", "pool");
  const Json inUse = byLabel(figures, "trelvo_db_connections_in_use", "pool");
  // The open connections decide which pools appear. One without an in-use sample shows 0, and one
  // with only an in-use sample is left out.
  for (const auto& [name, value] : open.items()) {
    pools[name] = {{"abertas", value}, {"em_uso", inUse.value(name, 0.0)}};
  }
  j["pools"] = std::move(pools);
  j["gateway"] = byLabel(figures, "trelvo_gateway_calls_total", "situacao");
  j["jobs"] = byLabel(figures, "trelvo_settlement_jobs", "state");
  j["em_risco"] = single(figures, "trelvo_settlement_orders_at_risk");
  j["log_ligado"] = common::logSink().enabled();
  answerJson(res, j);
}

void Console::serveChamadas(const http::Request& req, http::Response& res) {
  std::string id;
  req.queryParam("id", id);
  std::size_t n = kDefaultCalls;
  std::string count;
  // A missing n keeps the default, whereas one that is present but zero or not a number is
  // refused.
  if (req.queryParam("n", count) && (!parseNumber(count, n) || n == 0)) {
    return answerText(res, 400,
                      "n: um número de 1 a " + std::to_string(common::CallJournal::kKeptCalls));
  }
  // A larger n is lowered to what the journal keeps rather than refused.
  n = std::min(n, common::CallJournal::kKeptCalls);
  Json list = Json::array();
  for (const common::CallRecord& c : common::callJournal().recent(n, id)) {
    list.push_back(callJson(c));
  }
  answerJson(res, Json{{"chamadas", std::move(list)}});
}

void Console::serveLog(const http::Request& req, http::Response& res) {
  std::string text;
  std::uint64_t number = 0;
  if (!req.queryParam("chamada", text) || !parseNumber(text, number)) {
    return answerText(res, 400, "chamada: o número da chamada");
  }
  const auto call = common::callJournal().find(number);
  if (!call) return answerText(res, 404, "Chamada não encontrada");
  Json lines = Json::array();
  bool dropped = false;
  for (const auto& [first, last] : call->logLines) {
    const common::LogSink::Lines got = common::logSink().linesSince(first, last - first + 1);
    dropped |= got.first != first || got.lines.size() != last - first + 1;
    for (std::size_t i = 0; i < got.lines.size(); ++i) {
      // Numbered from where the answer really starts, so the remaining lines keep their own
      // numbers when the earlier ones are gone.
      lines.push_back({{"numero", got.first + i}, {"texto", got.lines[i]}});
    }
  }
  Json j = callJson(*call);
  j["linhas"] = std::move(lines);
  // The log keeps its newest lines only: older ones are gone.
  j["linhas_descartadas"] = dropped;
  answerJson(res, j);
}

void Console::serveCartoes(http::Response& res) {
  // The file is read for each request, so this view follows a changed configuration while the
  // process runs.
  const db::DatabaseConfig config = db::readDatabaseConfig(configPath_);
  std::vector<CardOrder> orders;
  {
    // The inner block ends the borrow once the orders are read, so the connection isn't held while
    // the JSON is built and the job queue is asked.
    db::PooledConnection connection = db::SessionPools::shared().borrow(config);
    orders = pedidosCartao(*connection);
  }
  // An authorisation that ends before this is at risk.
  const common::DateTime risk =
      common::toLocal(common::clock().now() + settlement_.settings().captureWarn);
  // Each list is created up front, so a state without orders still appears as an empty array, and
  // the states keep this order.
  Json states = Json::object();
  for (const char* s :
       {"link_pendente", "autorizado", "em_risco", "capturado", "cancelado", "negado", "outro"}) {
    states[s] = Json::array();
  }
  for (const CardOrder& o : orders) {
    Json j = Json::object();
    j["sequencial"] = o.sequencial;
    j["id_pedido_trelvo"] = o.idIntegracao;
    j["situacao"] = o.situacao;
    j["cartao_situacao"] = o.cartaoSituacao;
    j["ultimo_status"] = o.ultimoStatus ? Json(*o.ultimoStatus) : Json(nullptr);
    j["valor"] = o.valor;
    j["criado"] = o.dataCriacao;
    j["vigencia"] = o.vigenciaTexto;
    j["faturado"] = o.faturado;
    // With a captureWarn of 24 hours at 10:00 on the 5th, an authorisation ending at 09:00 on the
    // 6th is at risk and one ending at 11:00 is not. One that has already ended counts too; an
    // order with no known end doesn't.
    const bool atRisk = o.state == CardState::Authorised && o.vigencia && before(*o.vigencia, risk);
    j["em_risco"] = atRisk;
    // An order at risk is listed twice, here and under its own state. The copy must be made first,
    // because the next line moves j away.
    if (atRisk) states["em_risco"].push_back(j);
    states[cardStateName(o.state)].push_back(std::move(j));
  }
  Json failed = Json::array();
  // Without a queue the list of failures stays empty and the orders are still shown.
  if (settlement::JobQueue* queue = settlement_.queue()) {
    for (const settlement::Job& job : queue->list(settlement::JobState::Failed, kMaxFailedJobs)) {
      failed.push_back({{"id", job.id},
                        {"tipo", settlement::jobKindName(job.kind)},
                        {"pedido", job.orderKey},
                        {"tentativas", job.attempts},
                        {"atualizado", isoTime(job.updatedAt)},
                        {"falha", job.lastFailure},
                        {"origem", job.source}});
    }
  }
  answerJson(res, Json{{"estados", std::move(states)},
                       {"falhas", std::move(failed)},
                       {"liquidacao", settlement_.available()},
                       {"limite", kConsoleMaxOrders}});
}

void Console::servePedido(const http::Request& req, http::Response& res) {
  std::string text;
  std::int64_t sequencial = 0;
  // Checked before anything is borrowed, so a malformed number takes no connection from the pool.
  if (!req.queryParam("seq", text) || !parseNumber(text, sequencial)) {
    return answerText(res, 400, "seq: o SEQUENCIAL_PEDIDO do pedido");
  }
  const db::DatabaseConfig config = db::readDatabaseConfig(configPath_);
  // Both queries below share this one connection, which is held until the answer is written.
  db::PooledConnection connection = db::SessionPools::shared().borrow(config);
  Json j = Json::object();
  j["sequencial"] = sequencial;
  j["historico"] = rowsJson(historicoCartao(*connection, sequencial));
  j["log_integracao"] = rowsJson(logIntegracao(*connection, sequencial));
  j["limite"] = kConsoleMaxRows;
  answerJson(res, j);
}

void Console::serveReprocessar(const http::Request& req, http::Response& res) {
  // The token is checked before the body is read, so a request without a valid one learns nothing
  // about the job or the queue.
  if (!tokens_.valid(req.headers.get(kConsoleTokenHeader))) {
    return answerText(res, 403, "Token ausente ou vencido: recarregue a página do console.");
  }
  http::Request form;
  // The body is form text such as job=42. Placed in the query of a scratch request, it can be read
  // by queryParam() just like a URL's parameters.
  form.query = req.body;
  std::string text;
  std::int64_t id = 0;
  if (!form.queryParam("job", text) || !parseNumber(text, id)) {
    return answerText(res, 400, "job: o número do job");
  }
  settlement::JobQueue* queue = settlement_.queue();
  if (!queue) return answerText(res, 503, "Liquidação desligada");
  // Zero means that no job was put back, which is answered as a conflict and wakes nothing.
  const std::size_t n = queue->retry(id, common::clock().now());
  if (n == 0) return answerText(res, 409, "O job não está em falha");
  // Must follow retry(), so that whatever wakes can find the job already put back.
  settlement_.wake();
  common::diagInfo("console",
                   "settlement job " + std::to_string(id) + " retried from " + req.remoteAddress);
  answerJson(res, Json{{"reprocessados", n}});
}

}  // namespace trelvo::server
