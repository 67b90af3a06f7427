/*
 * Drives a settlement service in tests: it writes the configuration, creates card orders with
 * payment links, adds invoices, and hands notifications straight to the service without a network
 * listener. The remaining helpers read back what happened, from the recorded gateway requests and
 * from the ERP tables. Time is a manual clock, so sweeps and retries come due only when a test
 * advances it. Settings must be written with settle before startService, which passes the service
 * nothing but the path of config.ini.
 */
#include "settlement/settlement_fixture.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace trelvo::settlement::test {

namespace {

constexpr std::chrono::seconds kWait{60};

}  // namespace

SettlementFixture::SettlementFixture() {
  settle({});
}

SettlementFixture::~SettlementFixture() = default;

void SettlementFixture::settle(const std::map<std::string, std::string>& keys) {
  dir_.writeConfig({{"Password", payment::checkout_test::kDbPassword},
                    {"RolePassword", payment::checkout_test::kRolePassword}});
  // Append mode keeps the database settings that writeConfig has just put in the same file.
  std::ofstream out(dir_.path() / "config.ini", std::ios::app);
  out << "[Settlement]\n";
  for (const auto& [k, v] : keys) out << k << "=" << v << "\n";
}

std::unique_ptr<SettlementService> SettlementFixture::startService() const {
  return std::make_unique<SettlementService>((dir_.path() / "config.ini").string());
}

std::string SettlementFixture::cardOrderWithLink(int seq) {
  std::string s = addCardOrder(seq, seq);
  payment::TCieloCheckout checkout(options());
  std::string answer;
  EXPECT_EQ(checkout.CriarLinkPagamento(s, answer), "OK") << answer;
  return s;
}

void SettlementFixture::invoice(const std::string& seq, const std::string& valor) const {
  // One number serves as title id and relation id, for example 900800 for order 800, so invoicing
  // the same order twice would repeat both ids.
  const std::string id = std::to_string(900000 + std::stoi(seq));
  exec(
      "INSERT INTO VELMORA_FIN_TITULO_RECEBER (SEQUENCIAL_TITULO_RECEBER, CODIGO_EMPRESA,"
      " CODIGO_CLIENTE, NUMERO_TITULO, PARCELA, DATA_EMISSAO, DATA_VENCIMENTO, VALOR) VALUES (" +
      id + ", 1, 1001, 'NF" + seq + "', 1, '2024-06-03 00:00:00', '2024-07-03 00:00:00', " + valor +
      ");"
      "INSERT INTO VELMORA_FIN_RELACIONAMENTO_TITULO_RECEBER (SEQUENCIAL_RELACIONAMENTO,"
      " SEQUENCIAL_TITULO_RECEBER, SEQUENCIAL_PEDIDO) VALUES (" +
      id + ", " + id + ", " + seq + ");");
}

http::Response SettlementFixture::notify(SettlementService& service, NotificationKind kind,
                                         const std::string& body, const std::string& contentType,
                                         const std::string& query,
                                         const std::string& method) const {
  http::Request req;
  req.method = method;
  req.path = std::string(kind == NotificationKind::Completion ? kNotificationPath : kStatusPath);
  req.query = query;
  req.target = req.path + (query.empty() ? "" : "?" + query);
  req.headers.set("Content-Type", contentType);
  req.body = body;
  req.remoteAddress = "127.0.0.1";
  http::Response res;
  service.serveNotification(kind, req, res);
  return res;
}

std::size_t SettlementFixture::captures(const std::string& orderNumber) const {
  std::size_t n = 0;
  for (const auto& r : gateway_.requests()) {
    // The whole path must match, so captures of other payments are not counted, while a refused
    // capture of this one still is.
    if (r.method == "PUT" && r.path == std::string(payment::checkout_test::kOrdersPath) + "/" +
                                           orderNumber + "/capture") {
      ++n;
    }
  }
  return n;
}

// The inner query fixes the order before the letters are joined without a separator; COALESCE
// turns the NULL of an order without history into an empty string.
std::string SettlementFixture::operations(const std::string& seq) const {
  return scalar(
      "SELECT COALESCE(GROUP_CONCAT(OPERACAO, ''), '') FROM (SELECT OPERACAO FROM"
      " VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO WHERE SEQUENCIAL_PEDIDO = " +
      seq + " ORDER BY ID_HISTORICO_TRANSACAO_CARTAO)");
}

int SettlementFixture::integrationLogRows() const {
  return std::stoi(scalar("SELECT COUNT(*) FROM VELMORA_MAT_INTEGRACAO_LOG"));
}

void SettlementFixture::sweepAndSettle(SettlementService& service, std::chrono::seconds interval) {
  // Read before the clock moves: a sweep that finished before this read would be counted in it,
  // and the wait for before + 1 would then need one more sweep.
  const std::uint64_t before = service.sweeps();
  ASSERT_TRUE(service.waitIdle(kWait));
  // Every worker and the sweep wait on the clock before it moves.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (clock_.waiters() < service.settings().workers + 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the workers never waited";
    std::this_thread::yield();
  }
  clock_.advance(interval);
  ASSERT_TRUE(service.waitForSweeps(before + 1, kWait));
  // The sweep spreads its jobs over half an interval.
  clock_.advance(interval / 2);
  service.wake();
  ASSERT_TRUE(service.waitIdle(kWait));
}

}  // namespace trelvo::settlement::test
