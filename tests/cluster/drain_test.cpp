// A server stopped with SIGTERM in front of a balancer: it tells the
// balancer it is not ready while it still serves, lets the calls in flight
// finish, and gives up, naming them, only the calls that outlast the stop
// time-out. An order is held in flight by its user lock, taken by the test
// on the ERP.

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include "cluster/server_farm.h"
#include "integration/bloqueio_pedido.h"
#include "support/pedido_exemplo.h"

namespace trelvo::cluster {
namespace {

using integration::EspacoBloqueio;
using integration::idBloqueio;

class Drain : public ::testing::Test {
 protected:
  // A drain of one second; a stop time-out of its own per test.
  void start(int stopTimeoutSeconds) {
    folder_ = std::make_unique<ErpFolder>(
        "trelvo_drain",
        "DrainSeconds=1\nStopTimeoutSeconds=" + std::to_string(stopTimeoutSeconds) + "\n");
    server_ = std::make_unique<ServerProcess>(*folder_, "s", freePort(), true);
    ASSERT_EQ(readyzUntil(server_->port(), 200).status, 200);
  }

  // Holds the order's user lock, so that its post waits in the server.
  void holdOrder(const std::string& id) {
    lock_ = std::to_string(idBloqueio(EspacoBloqueio::Pedido, id));
    ASSERT_EQ(folder_->scalar("SELECT DBMS_LOCK_REQUEST(" + lock_ + ", 0)"), "0");
  }
  void releaseOrder() { folder_->scalar("SELECT DBMS_LOCK_RELEASE(" + lock_ + ")"); }

  // Waits until the server runs the posted order (its first log line), so
  // that the stop finds it in flight however slowly the post set out.
  void inFlight(std::size_t orders) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto count = [&] {
      const std::string out = server_->output();
      std::size_t n = 0;
      for (auto at = out.find("PostPedido..."); at != std::string::npos;
           at = out.find("PostPedido...", at + 1)) {
        ++n;
      }
      return n;
    };
    while (count() < orders && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(count(), orders) << "the order never reached the server";
  }

  std::future<Answer> post(unsigned short port, const std::string& id) {
    const std::string body = integration::test::pedidoExemplo(id).dump();
    return std::async(std::launch::async, [port, body] {
      return call(port, "POST", kPedidoPath, body, {}, std::chrono::seconds(60));
    });
  }

  // Polls until /readyz answers `status`, for at most 20 s.
  static Answer readyzUntil(unsigned short port, int status) {
    Answer a;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      a = call(port, "GET", "/readyz");
      if (a.status == status) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return a;
  }

  std::unique_ptr<ErpFolder> folder_;
  std::unique_ptr<ServerProcess> server_;
  std::string lock_;
};

TEST_F(Drain, ACallInFlightAtTheStopIsAnsweredWhileReadinessFails) {
  start(30);
  ServerProcess& server = *server_;
  holdOrder("DRENO-1");
  auto pending = post(server.port(), "DRENO-1");
  inFlight(1);
  server.signal(SIGTERM);
  const Answer ready = readyzUntil(server.port(), 503);
  EXPECT_EQ(ready.status, 503);
  EXPECT_EQ(ready.body, "draining: the server is stopping\n");
  EXPECT_EQ(call(server.port(), "GET", "/livez").status, 200);
  // Calls on new connections are served through the drain.
  EXPECT_EQ(call(server.port(), "GET", std::string(kPedidoPath) + "/15").status, 200);
  // Past the drain, the order still waits; once it goes on, it is answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  releaseOrder();
  const Answer answer = pending.get();
  EXPECT_FALSE(answer.transportFailed) << answer.failure;
  EXPECT_EQ(answer.resultStatus(), "1") << answer.body;
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(folder_->scalar("SELECT COUNT(*) FROM VELMORA_VEN_PEDIDO WHERE ID_INTEGRACAO = "
                            "'DRENO-1'"),
            "1");
  EXPECT_EQ(server.diagnostics().find("call still running"), std::string::npos);
}

TEST_F(Drain, ACallOutlastingTheStopTimeoutIsNamedAndGivenUp) {
  start(3);
  ServerProcess& server = *server_;
  holdOrder("DRENO-2");
  auto pending = post(server.port(), "DRENO-2");
  inFlight(1);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
  releaseOrder();
  EXPECT_TRUE(pending.get().transportFailed);
  EXPECT_NE(server.diagnostics().find(
                "call still running at stop: POST /datasnap/rest/TTIntegracao/Pedido (for "),
            std::string::npos)
      << server.diagnostics();
  EXPECT_EQ(folder_->scalar("SELECT COUNT(*) FROM VELMORA_VEN_PEDIDO WHERE ID_INTEGRACAO = "
                            "'DRENO-2'"),
            "0");
}

}  // namespace
}  // namespace trelvo::cluster
