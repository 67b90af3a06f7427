// The money path with nobody at a terminal, over real HTTP: the CRM posts a
// card order, the customer pays it as authorised on the stand-in, the
// stand-in's notification records the payment, the ERP invoices it, the
// sweep captures the invoiced amount and the stand-in's status change is
// recorded.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/clock.h"
#include "common/log_sink.h"
#include "erp/invoice.h"
#include "gateway/gateway_sandbox.h"
#include "http/test_client.h"
#include "integration/erp_workdir.h"
#include "server/application.h"
#include "server/server_control.h"
#include "settlement/eventually.h"
#include "settlement/service.h"
#include "support/listener_limits.h"
#include "support/pedido_exemplo.h"

namespace trelvo::settlement::test {
namespace {

using sandbox::gateway::PaymentOutcome;
class SettlementEndToEnd : public ::testing::Test {
 protected:
  SettlementEndToEnd() {
    gateway_.start();
    dir_.initErp();
    dir_.execSql("UPDATE VELMORA_MAT_INTEGRACAO_API SET URL = '" + gateway_.baseUrl() + "'");
    dir_.writeConfig();
    std::ofstream(dir_.path() / "config.ini", std::ios::app)
        << "[Settlement]\nNotificationToken=e2e-Tk81\n";
    app_ = std::make_unique<server::Application>();
    control_ = std::make_unique<server::ServerControl>(app_->handler(), log_,
                                                       trelvo::testing::testListenerLimits());
    control_->StartServer("0");
    const std::string base = "http://127.0.0.1:" + std::to_string(control_->port());
    gateway_.setNotifyUrl(base + "/checkout/notificacao?token=e2e-Tk81");
    gateway_.setStatusUrl(base + "/checkout/status?token=e2e-Tk81");
  }
  ~SettlementEndToEnd() override {
    control_->Stop();
    control_.reset();
    app_.reset();
    gateway_.stop();
  }

  std::string column(const std::string& c, const std::string& id = "E2E-1") const {
    return dir_.scalar("SELECT " + c + " FROM VELMORA_VEN_PEDIDO WHERE ID_INTEGRACAO = '" + id +
                       "'");
  }
  // A card order posted by the CRM; its SEQUENCIAL_PEDIDO.
  std::string postCardOrder(const std::string& id) {
    rest::Json pedido = integration::test::pedidoExemplo(id);
    pedido["codigo_especie_cobranca"] = "2";
    trelvo::testing::HttpClient crm(control_->port());
    const auto posted = crm.request("POST", "/datasnap/rest/TTIntegracao/Pedido", pedido.dump(),
                                    {{"Content-Type", "application/json"}});
    EXPECT_NE(posted.body.find("Sucesso!"), std::string::npos) << posted.body;
    return column("SEQUENCIAL_PEDIDO", id);
  }
  std::size_t captures(const std::string& orderNumber) const {
    return gateway_.countRequests("PUT", "/api/public/v2/orders/" + orderNumber + "/capture");
  }
  // Moves the clock past one sweep and the jobs it spread out.
  void sweep() {
    auto& settlement = app_->settlement();
    const std::uint64_t sweeps = settlement.sweeps();
    ASSERT_TRUE(eventually([&] { return clock_.waiters() >= settlement.settings().workers + 1; }));
    clock_.advance(settlement.settings().sweep);
    ASSERT_TRUE(settlement.waitForSweeps(sweeps + 1, kPatience));
    clock_.advance(settlement.settings().sweep / 2);
    settlement.wake();
  }
  std::string operations(const std::string& seq) const {
    return dir_.scalar(
        "SELECT COALESCE(GROUP_CONCAT(OPERACAO || STATUS, ' '), '') FROM (SELECT OPERACAO, STATUS"
        " FROM VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO WHERE SEQUENCIAL_PEDIDO = " +
        seq + " ORDER BY ID_HISTORICO_TRANSACAO_CARTAO)");
  }

  // Clock first: the settlement's threads wait on it from their start.
  common::ManualClock clock_{std::chrono::system_clock::now()};
  common::ScopedClock scopedClock_{clock_};
  sandbox::gateway::GatewaySandbox gateway_;
  integration::test::ErpWorkDir dir_;
  common::LogSink log_;
  std::unique_ptr<server::Application> app_;
  std::unique_ptr<server::ServerControl> control_;
};

TEST_F(SettlementEndToEnd, PaidAtTheGatewayInvoicedAndCapturedWithoutACommand) {
  const std::string seq = postCardOrder("E2E-1");
  const std::string link = column("ID_LINK");
  ASSERT_FALSE(link.empty());

  const std::string orderNumber = gateway_.pay(link, PaymentOutcome::AuthorizedOnly).value();
  ASSERT_TRUE(eventually([&] { return column("CARTAO_SITUACAO") == "A"; }));
  ASSERT_TRUE(eventually([&] { return operations(seq) == "A1 P7 F7"; })) << operations(seq);
  EXPECT_EQ(column("SITUACAO"), "A");
  EXPECT_EQ(column("ORDER_NUMBER_LINK"), orderNumber);

  // The ERP invoices the goods without the card surcharge: less than was
  // authorised. The next sweep captures that amount, once.
  const auto invoice = erp::invoiceOrder(dir_.databasePath(), std::stoll(seq));
  sweep();
  // The capture, then the stand-in's status change, each recorded.
  ASSERT_TRUE(eventually([&] { return operations(seq) == "A1 P7 F7 F7 V2 F2"; }))
      << operations(seq);
  EXPECT_EQ(captures(orderNumber), 1u);
  bool partial = false;
  for (const auto& r : gateway_.requests()) {
    if (r.method == "PUT" && r.path.find("/capture") != std::string::npos) {
      partial = r.query == "amount=" + std::to_string(invoice.cents);
    }
  }
  EXPECT_TRUE(partial) << "captured for the invoiced " << invoice.cents << " cents";
  EXPECT_EQ(dir_.scalar("SELECT CAST(ROUND(VALOR * 100) AS INTEGER) FROM"
                        " VELMORA_VEN_HISTORICO_TRANSACAO_CARTAO WHERE OPERACAO = 'V' AND"
                        " SEQUENCIAL_PEDIDO = " +
                        seq),
            std::to_string(invoice.cents));
}

TEST_F(SettlementEndToEnd, LostDuplicatedAndReorderedDeliveriesCaptureOnce) {
  // Every notification of the first payment is lost: the sweep finds it.
  gateway_.dropDeliveries(sandbox::gateway::kAllDeliveries);
  const std::string lost = postCardOrder("E2E-1");
  erp::invoiceOrder(dir_.databasePath(), std::stoll(lost));
  const std::string lostNumber =
      gateway_.pay(column("ID_LINK", "E2E-1"), PaymentOutcome::AuthorizedOnly).value();
  sweep();
  ASSERT_TRUE(eventually([&] { return column("CARTAO_SITUACAO", "E2E-1") == "A"; }));
  ASSERT_TRUE(eventually([&] { return captures(lostNumber) == 1; }));

  // The second payment's notifications come ten times each, held and let
  // go together in reverse order.
  gateway_.dropDeliveries(0);
  gateway_.duplicateDeliveries(10);
  gateway_.holdDeliveries();
  const std::string seq = postCardOrder("E2E-2");
  erp::invoiceOrder(dir_.databasePath(), std::stoll(seq));
  const std::string orderNumber =
      gateway_.pay(column("ID_LINK", "E2E-2"), PaymentOutcome::AuthorizedOnly).value();
  gateway_.releaseDeliveries(true);
  ASSERT_TRUE(gateway_.waitForDeliveries(10, kPatience));
  ASSERT_TRUE(eventually([&] { return captures(orderNumber) == 1; }));
  ASSERT_TRUE(app_->settlement().waitIdle(kPatience));
  // The capture's status changes, and a sweep, change nothing more.
  ASSERT_TRUE(gateway_.waitForDeliveries(20, kPatience));
  ASSERT_TRUE(eventually([&] { return gateway_.pendingDeliveries() == 0; }));
  ASSERT_TRUE(app_->settlement().waitIdle(kPatience));
  sweep();
  ASSERT_TRUE(app_->settlement().waitIdle(kPatience));
  EXPECT_EQ(captures(orderNumber), 1u);
  EXPECT_EQ(captures(lostNumber), 1u);
}

}  // namespace
}  // namespace trelvo::settlement::test
