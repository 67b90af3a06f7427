/*
 * Runs a fixed sequence of start-up checks and writes a verdict line for each to a stream.
 * runSelfCheck goes from the configuration file to the database connection, the session set-up,
 * the gateways and the settlement queue. A failed connection or session set-up ends the run early,
 * with "skip" lines for the checks that depended on it. The one open connection is handed down to
 * the gateway checks, which read the integration tables and then send a real HTTP request to each
 * URL found. A shared Report carries the overall result: a single failed or skipped check makes
 * the run return false.
 */
#include "server/self_check.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <vector>

#include "db/connect.h"
#include "db/erp_session.h"
#include "db/query.h"
#include "db/secrets.h"
#include "http/http_client.h"
#include "payment/connector_statements.h"
#include "payment/token_statements.h"
#include "settlement/job_queue.h"
#include "settlement/settings.h"

namespace trelvo::server {

namespace {

namespace fs = std::filesystem;

// Without these a card order gets no payment link: the token, and the
// link's creation.
const std::vector<std::string> kRequiredResources{payment::kRecursoToken, "CriarLinkPagamento"};
// The operator's operations; the ERP switches one off by leaving its row
// out, so a missing one is only named.
const std::vector<std::string> kOptionalResources{"AtualizarLinkPagamento",
                                                  "ConsultarLinkPagamento",
                                                  "ExcluirLinkPagamento",
                                                  "ConsultarPagamentoIDLink",
                                                  "ConsultarPagamentoCheckoutOrderNumber",
                                                  "CapturarTransacao",
                                                  "CancelarTransacao"};

// Writes the lines and remembers the overall result. passed_ starts true and is only ever set to
// false, so a later ok cannot cover an earlier failure.
class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}
  void ok(const std::string& check, const std::string& text) { line("ok   ", check, text); }
  void fail(const std::string& check, const std::string& text) {
    passed_ = false;
    line("FAIL ", check, text);
  }
  // A skipped check counts as not passed: nothing was proved about it.
  void skip(const std::string& check, const std::string& text) {
    passed_ = false;
    line("skip ", check, text);
  }
  bool passed() const { return passed_; }

 private:
  // The verdicts are padded to five characters so that the check names line up. Each line is
  // flushed, so it shows before the next check, which may wait seconds for the network.
  void line(const char* verdict, const std::string& check, const std::string& text) {
    out_ << verdict << check << ": " << text << '\n' << std::flush;
  }
  // Held by reference: the stream must outlive the report.
  std::ostream& out_;
  bool passed_ = true;
};

// What the ERP is named by in the lines: a connection string may hold a
// password.
std::string databaseName(const db::DatabaseConfig& config) {
  const std::string& c = config.connection.database;
  return c.empty() ? "(no Database in [Server])" : db::scrubSecrets(c);
}

// The separator goes in front of a name once `out` holds something: "a" and "b" give "a, b", and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Only the presence of a row for this API and resource name counts; none of its fields are read.
bool resourceExists(db::Connection& connection, const std::string& api, const std::string& name) {
  db::Query recurso(connection, payment::kRecursoAPI);
  recurso.bind("IDIntegracaoAPI", api, db::FieldCategory::Text);
  recurso.bind("NomeRecurso", name, db::FieldCategory::Text);
  recurso.open();
  return !recurso.isEmpty();
}

// Meant for a response whose failure is not None. The time printed for a timeout is the configured
// total limit, 5000 ms with the default options, not a measured one.
std::string failureText(const http::OutboundResponse& r, const SelfCheckOptions& options) {
  switch (r.failure) {
    case http::FailureKind::Connect:
      return "connection refused or unreachable: " + r.failureText;
    case http::FailureKind::Timeout:
      return "no answer within " + std::to_string(options.gatewayTotalTimeout.count()) +
             " ms: " + r.failureText;
    default:
      return std::string(http::failureKindName(r.failure)) + ": " + r.failureText;
  }
}

void checkGatewayAddress(Report& report, const std::string& check, const std::string& url,
                         const SelfCheckOptions& options) {
  http::HttpClientLimits limits;
  limits.connectTimeout = options.gatewayConnectTimeout;
  limits.totalTimeout = options.gatewayTotalTimeout;
  // No redirect is allowed, so the verdict concerns the address in the ERP's row and not some
  // other host it points to.
  limits.maxRedirects = 0;
  http::CurlHttpClient client(limits);
  http::OutboundRequest request;
  request.url = url;
  const http::OutboundResponse response = client.perform(request);
  // Any answer proves the address; the status only says what it thought
  // of a bare GET.
  if (response.failure == http::FailureKind::None) {
    report.ok(check,
              urlForDisplay(url) + " answers (HTTP " + std::to_string(response.status) + ")");
  } else {
    report.fail(check,
                urlForDisplay(url) + " does not answer (" + failureText(response, options) + ")");
  }
}

// Checks one API in two steps that report under the same name: its row with the resources, then
// its address. A missing row or URL ends the check, as there is nothing to call. Missing resources
// do not end it, so one run can show both a lacking resource and a dead address.
void checkGateway(Report& report, db::Connection& connection, const std::string& api,
                  const SelfCheckOptions& options) {
  const std::string check = "gateway " + api;
  db::Query row(connection, payment::kDadosAPIConexao);
  row.bind("id_integracao_api", api, db::FieldCategory::Text);
  row.open();
  if (row.isEmpty()) {
    report.fail(check, "no row in the integration APIs");
    return;
  }
  const std::string name = row.fieldByName("nome").asText();
  const std::string url = row.fieldByName("url").asText();
  // A null URL and an empty one are treated alike.
  if (row.fieldByName("url").isNull() || url.empty()) {
    report.fail(check, name + " has no URL");
    return;
  }
  // Every missing name is collected before reporting, so that one line lists them all.
  std::vector<std::string> missing;
  for (const auto& r : kRequiredResources) {
    if (!resourceExists(connection, api, r)) missing.push_back(r);
  }
  // Resources that are switched off only add text to the ok line and never change the verdict.
  std::vector<std::string> off;
  for (const auto& r : kOptionalResources) {
    if (!resourceExists(connection, api, r)) off.push_back(r);
  }
  if (!missing.empty()) {
    report.fail(check, name + " lacks the resources " + joined(missing));
  } else {
    report.ok(check, name + " with its resources" +
                         (off.empty() ? std::string() : " (switched off: " + joined(off) + ")"));
  }
  checkGatewayAddress(report, check, url, options);
}

void checkGateways(Report& report, db::Connection& connection, const SelfCheckOptions& options) {
  db::Query apis(connection, kApisCheckout);
  apis.open();
  // An ERP without such billing types passes: having no gateway to check is not a failure.
  if (apis.isEmpty()) {
    report.ok("gateway", "no billing type pays through the gateway; nothing to check");
    return;
  }
  // The ids are copied out first, so this result has been read to its end before checkGateway runs
  // further queries on the same connection.
  std::vector<std::string> ids;
  for (apis.first(); !apis.eof(); apis.next()) {
    ids.push_back(apis.fieldByName("ID_INTEGRACAO_API").asText());
  }
  for (const auto& id : ids) checkGateway(report, connection, id, options);
}

}  // namespace

std::string urlForDisplay(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t hostStart = scheme + 3;
  const std::size_t hostEnd = url.find_first_of("/?#", hostStart);
  const std::size_t at = url.rfind('@', hostEnd == std::string::npos ? url.size() : hostEnd);
  if (at == std::string::npos || at < hostStart) return url;
  return url.substr(0, hostStart) + url.substr(at + 1);
}

namespace {

// The queue file opens and takes writes (beside a running server too).
void checkSettlement(Report& report, const std::string& configPath) {
  const settlement::SettlementSettings s = settlement::readSettlementSettings(configPath);
  try {
    // Opened as a non-owner (false): the lock of a running server does not stand in the way, and
    // its running jobs are not put back to pending. Opening creates the queue file when it does
    // not exist yet.
    settlement::JobQueue queue(s.queueFile, false);
    report.ok("settlement", s.queueFile.string() + ": " +
                                std::to_string(queue.count(settlement::JobState::Pending)) +
                                " pending, " +
                                std::to_string(queue.count(settlement::JobState::Failed)) +
                                " failed; capture " + settlement::capturePolicyName(s.capture) +
                                (s.notificationToken.empty() ? "; notifications need no token"
                                                             : "; notifications need the token"));
  } catch (const std::exception& e) {
    report.fail("settlement", e.what());
  }
}

}  // namespace

bool runSelfCheck(std::ostream& out, const SelfCheckOptions& options) {
  Report report(out);
  const fs::path configPath = fs::absolute(options.configPath).lexically_normal();
  // An unreadable file only marks the run as failed; control goes on to the settings either way.
  if (std::ifstream(configPath).good()) {
    report.ok("config", configPath.string() + " read");
  } else {
    report.fail("config", configPath.string() + " cannot be read");
  }
  const db::DatabaseConfig config = db::readDatabaseConfig(options.configPath);
  const std::string target = databaseName(config) + " as " + config.connection.userName;

  // The steps of a service instance's first connection (the pool's
  // factory, then its after-connect set-up), one line each.
  std::unique_ptr<db::Connection> connection;
  try {
    connection = db::openConnection(config.connection);
    report.ok("database", "connected to " + target);
  } catch (const std::exception& e) {
    report.fail("database", "cannot connect to " + target + ": " + db::scrubSecrets(e.what()));
    report.skip("session", "needs the database");
    report.skip("gateway", "needs the database");
    return false;
  }
  try {
    // Must come before the gateway checks, which query the ERP through this same session.
    db::setUpErpSession(*connection, config.rolePassword);
    report.ok("session", "application role enabled, session parameters set");
  } catch (const std::exception& e) {
    report.fail("session", db::scrubSecrets(e.what()));
    report.skip("gateway", "needs the session set up");
    return false;
  }
  try {
    // An exception here is reported without returning, because the settlement check below needs no
    // ERP connection. Gateways already checked keep their lines.
    checkGateways(report, *connection, options);
  } catch (const std::exception& e) {
    report.fail("gateway", "cannot read the integration tables: " + db::scrubSecrets(e.what()));
  }
  checkSettlement(report, options.configPath);
  return report.passed();
}

}  // namespace trelvo::server
