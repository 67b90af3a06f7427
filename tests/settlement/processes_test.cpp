// The settlement across real server processes on one embedded ERP: killed
// with -9 at its worst moments and started again, and two servers notified
// for the same orders and both sweeping. The stand-in counts the captures.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>
#include <thread>

#include "http/test_client.h"
#include "payment/checkout_fixture.h"
#include "settlement/eventually.h"
#include "settlement/job_queue.h"
#include "support/child_process.h"

namespace trelvo::settlement::test {
namespace {

namespace fs = std::filesystem;
using payment::checkout_test::kLinksPath;
using payment::checkout_test::kOrdersPath;
using payment::checkout_test::scripted;
using sandbox::gateway::PaymentOutcome;

// A trelvo-server in `dir` on a port of its own.
class Server {
 public:
  // Port 0 leaves the choice of port to the server, so the real one is taken from its output. The
  // constructor returns once the listening line has appeared, and throws with the process's error
  // output if that takes longer than kPatience.
  explicit Server(const fs::path& dir)
      : process_(testing::programBeside("trelvo-server"), {"--port", "0"}, dir) {
    std::smatch m;
    const bool listening = eventually([&] {
      const std::string out = process_.out();
      return std::regex_search(out, m, std::regex(R"(listening on port (\d+))"));
    });
    if (!listening) throw std::runtime_error("the server did not start: " + process_.err());
    // An smatch points into the string it searched, and the one inside the lambda is gone by now.
    // The search is repeated on a string that outlives the use of m.
    const std::string out = process_.out();
    std::regex_search(out, m, std::regex(R"(listening on port (\d+))"));
    port_ = static_cast<unsigned short>(std::stoi(m[1]));
  }
  // SIGKILL can't be caught, so the server gets no chance to finish or save anything. Waiting for
  // its end keeps a restarted server from overlapping with it in the same directory.
  void kill() {
    process_.signal(SIGKILL);
    process_.wait();
  }
  int notify(const std::string& path, const std::string& body) const {
    testing::HttpClient c(port_);
    return c.request("POST", path, body, {{"Content-Type", "application/x-www-form-urlencoded"}})
        .status;
  }

 private:
  testing::ChildProcess process_;
  unsigned short port_ = 0;
};

class SettlementProcesses : public payment::checkout_test::CheckoutFixture {
 protected:
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // server starts. The database path comes from the fixture, not from dir, which lets servers in
  // different directories share one ERP.
  void configure(const fs::path& dir, const std::string& settlement) const {
    fs::create_directories(dir);
    std::ofstream(dir / "config.ini")
        << "[Server]\nDatabase=" << dir_.databasePath()
        << "\nUser_Name=VELMORA\nPassword=" << payment::checkout_test::kDbPassword
        << "\nRolePassword=" << payment::checkout_test::kRolePassword << "\n[Settlement]\n"
        << settlement;
  }
  // Creates the order and its link in the test process, then pays it as authorised only, so the
  // capture is still open when a server starts. Returns the order's key and hands back the
  // gateway's number through orderNumber.
  std::string paidLink(int seq, std::string& orderNumber) {
    std::string s = addCardOrder(seq, seq);
    payment::TCieloCheckout checkout(options());
    std::string answer;
    EXPECT_EQ(checkout.CriarLinkPagamento(s, answer), "OK") << answer;
    orderNumber = gateway_.pay(order(s, "ID_LINK"), PaymentOutcome::AuthorizedOnly).value();
    return s;
  }
  std::string completion(const std::string& seq, const std::string& orderNumber) const {
    return "product_id=" + order(seq, "ID_LINK") + "&checkout_cielo_order_number=" + orderNumber +
           "&payment_status=7";
  }
  std::size_t requestsTo(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : gateway_.requests()) n += r.method == method && r.path == path;
    return n;
  }
  std::size_t captures(const std::string& orderNumber) const {
    return requestsTo("PUT", std::string(kOrdersPath) + "/" + orderNumber + "/capture");
  }
  // The quotes are part of the search, so a longer status that merely contains the word doesn't
  // match.
  bool paidAtTheGateway(const std::string& orderNumber) const {
    return gateway_.orderJson(orderNumber).find("\"Paid\"") != std::string::npos;
  }
  // Joins operation and status into one text such as V2, so a test can compare both at once.
  std::string newestHistory(const std::string& seq) const {
    return history(seq, "OPERACAO || STATUS");
  }
};

TEST_F(SettlementProcesses, KilledAfterANotificationsAnswerTheJobRunsAfterTheRestart) {
  // With Capture=authorized the capture doesn't wait for an invoice, and this test never creates
  // one.
  configure(dir_.path(), "Capture=authorized\nSweepSeconds=0\n");
  std::string orderNumber;
  const std::string seq = paidLink(900, orderNumber);
  const std::string payments = std::string(kLinksPath) + "/" + order(seq, "ID_LINK") + "/payments";
  // The 30 seconds hold the job at its payments query, leaving time to kill the server before
  // anything is recorded.
  gateway_.script(scripted("GET", payments, std::nullopt, "", 1, std::chrono::seconds(30)));
  {
    Server server(dir_.path());
    // Once 200 has been answered the job must already be on disk: the kill follows, and the
    // restarted server is sent no second notification.
    EXPECT_EQ(server.notify("/checkout/notificacao", completion(seq, orderNumber)), 200);
    ASSERT_TRUE(eventually([&] { return requestsTo("GET", payments) == 1; }));
    server.kill();
  }
  EXPECT_EQ(order(seq, "CARTAO_SITUACAO"), "P") << "nothing was recorded before the kill";
  Server again(dir_.path());
  ASSERT_TRUE(eventually([&] { return newestHistory(seq) == "V2"; })) << newestHistory(seq);
  EXPECT_EQ(order(seq, "SITUACAO"), "A");
  EXPECT_EQ(captures(orderNumber), 1u);
}

TEST_F(SettlementProcesses, KilledBetweenACapturesRequestAndItsRecordingCapturesOnce) {
  configure(dir_.path(), "Capture=authorized\nSweepSeconds=0\n");
  std::string orderNumber;
  const std::string seq = paidLink(910, orderNumber);
  // The gateway captures and its answer never comes back.
  auto lost = scripted("PUT", std::string(kOrdersPath) + "/" + orderNumber + "/capture",
                       std::nullopt, "", 1, std::chrono::seconds(30));
  // Makes the capture take effect before the delay; paidAtTheGateway confirms that before the
  // kill.
  lost.afterHandling = true;
  gateway_.script(lost);
  {
    Server server(dir_.path());
    EXPECT_EQ(server.notify("/checkout/notificacao", completion(seq, orderNumber)), 200);
    ASSERT_TRUE(eventually([&] { return captures(orderNumber) == 1; }));
    ASSERT_TRUE(paidAtTheGateway(orderNumber));
    server.kill();
  }
  // Only the operation letter matters here. A recorded capture would show as V, as in the V2 that
  // the previous test waits for.
  EXPECT_NE(newestHistory(seq).substr(0, 1), "V") << "the capture was not recorded";
  Server again(dir_.path());
  // After the restart the job queries first and finds the payment paid.
  ASSERT_TRUE(eventually([&] { return newestHistory(seq) == "F2"; })) << newestHistory(seq);
  // Opened with false because the running server owns the queue file; asking for ownership here
  // would throw QueueError.
  JobQueue queue(dir_.path() / "settlement.db", false);
  ASSERT_TRUE(eventually(
      [&] { return queue.count(JobState::Pending) + queue.count(JobState::Running) == 0; }));
  // An empty pending and running count doesn't prove success, since a job that gave up is counted
  // as Failed instead.
  EXPECT_EQ(queue.count(JobState::Failed), 0u);
  EXPECT_EQ(captures(orderNumber), 1u);
}

TEST_F(SettlementProcesses, TwoServersOnOneErpCaptureEachOrderOnce) {
  // Each server has its own directory and both configurations name the same database. Merging
  // duplicates inside one server's queue therefore can't stop the other server from capturing the
  // same order.
  const fs::path second = dir_.path() / "second";
  configure(dir_.path(), "Capture=authorized\nSweepSeconds=1\n");
  configure(second, "Capture=authorized\nSweepSeconds=1\n");
  std::vector<std::pair<std::string, std::string>> orders;
  for (int i = 0; i < 6; ++i) {
    std::string orderNumber;
    const std::string seq = paidLink(920 + i, orderNumber);
    orders.emplace_back(seq, orderNumber);
  }
  Server a(dir_.path());
  Server b(second);
  std::vector<std::thread> senders;
  for (const Server* server : {&a, &b}) {
    // server is copied because the loop variable changes while the thread runs. orders can be
    // shared by reference, as nothing alters it until the threads are joined.
    senders.emplace_back([&, server] {
      for (const auto& [seq, orderNumber] : orders) {
        // Each order gets both kinds of message from both senders, four in all, so the six orders
        // produce 24 requests.
        EXPECT_EQ(server->notify("/checkout/status", "checkout_cielo_order_number=" + orderNumber +
                                                         "&payment_status=7"),
                  200);
        EXPECT_EQ(server->notify("/checkout/notificacao", completion(seq, orderNumber)), 200);
      }
    });
  }
  for (auto& t : senders) t.join();
  for (const auto& [seq, orderNumber] : orders) {
    // The init-capture copies orderNumber because C++17 lambdas can't capture a structured binding
    // directly.
    ASSERT_TRUE(eventually([&, on = orderNumber] { return paidAtTheGateway(on); })) << seq;
  }
  // Both go on sweeping for a few rounds.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Counted only after the pause, because the wait above ends at the first capture and a second
  // one could come later.
  for (const auto& [seq, orderNumber] : orders) {
    EXPECT_EQ(captures(orderNumber), 1u) << seq;
  }
}

}  // namespace
}  // namespace trelvo::settlement::test
