// HAProxy with the shipped configuration in front of three servers on one
// embedded ERP, and CRM-like clients posting orders through it: some
// without a session, some in a session named by the Pragma header or by
// the sid query parameter. A client resends the same order after a
// transport failure or a 5xx answer and calls again without an id after a
// 403. Meanwhile one server is killed with -9 and started again, and later
// all three are restarted one by one with SIGTERM. Every order ends stored
// exactly once; during the rolling restart no call fails; during the kill
// only calls in flight fail, and their resends succeed or are refused as
// already stored.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include "cluster/balancer.h"
#include "cluster/server_farm.h"
#include "support/pedido_exemplo.h"

namespace trelvo::cluster {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kServers = 3;
constexpr int kClients = 6;
// A client gives an order up after this many sends (then the test fails).
constexpr int kMaxSends = 20;
constexpr std::chrono::milliseconds kPause{20};

enum class Outcome { Stored, Repeated, Expired, TransportFailed, ServerError, Unexpected };

const char* outcomeName(Outcome o) {
  switch (o) {
    case Outcome::Stored:
      return "stored";
    case Outcome::Repeated:
      return "repeated";
    case Outcome::Expired:
      return "403";
    case Outcome::TransportFailed:
      return "transport failure";
    case Outcome::ServerError:
      return "5xx";
    default:
      return "unexpected";
  }
}

struct Send {
  std::string id;
  Clock::time_point start;
  Clock::time_point end;
  Outcome outcome = Outcome::Unexpected;
  std::string detail;
};

// How a client names its session.
enum class SessionStyle { None, Pragma, QueryParam };

class Client {
 public:
  Client(int number, SessionStyle style, unsigned short port)
      : number_(number), style_(style), port_(port) {}

  // Posts new orders one after the other until `stop`.
  void run(const std::atomic<bool>& stop) {
    for (int n = 0; !stop; ++n) {
      postUntilAnswered("BAL-" + std::to_string(number_) + "-" + std::to_string(n));
      // At a CRM's pace: the test leaves the machine's cores to the tests
      // running beside it.
      std::this_thread::sleep_for(kPause);
    }
  }

  const std::vector<Send>& sends() const { return sends_; }
  const std::vector<std::string>& ids() const { return ids_; }
  bool sessionsSeen() const { return sessionsSeen_; }

 private:
  void postUntilAnswered(const std::string& id) {
    ids_.push_back(id);
    const std::string body = integration::test::pedidoExemplo(id).dump();
    for (int attempt = 0; attempt < kMaxSends; ++attempt) {
      Send s = post(id, body);
      const Outcome o = s.outcome;
      sends_.push_back(std::move(s));
      if (o == Outcome::Stored || o == Outcome::Repeated || o == Outcome::Unexpected) return;
      if (o == Outcome::Expired) {
        session_.clear();  // as the REST contract says: call again without an id
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  Send post(const std::string& id, const std::string& body) {
    std::string target = kPedidoPath;
    std::vector<std::pair<std::string, std::string>> headers;
    if (!session_.empty() && style_ == SessionStyle::Pragma) {
      // Some clients send back the whole answer header, expiry included.
      headers.emplace_back("Pragma", number_ % 2 ? pragma_ : "dssession=" + session_);
    } else if (!session_.empty()) {
      target += (number_ % 2 ? "?sid=" : "?SESSIONID=") + session_;
    }
    Send s;
    s.id = id;
    s.start = Clock::now();
    const Answer a = call(port_, "POST", target, body, headers);
    s.end = Clock::now();
    s.detail = a.transportFailed ? a.failure : std::to_string(a.status) + " " + a.body;
    if (a.transportFailed) {
      s.outcome = Outcome::TransportFailed;
    } else if (a.status >= 500) {
      s.outcome = Outcome::ServerError;
    } else if (a.status == 403) {
      s.outcome = Outcome::Expired;
    } else if (a.status == 200 && a.resultStatus() == "1") {
      s.outcome = Outcome::Stored;
    } else if (a.status == 200 &&
               a.mensagem().rfind("Falha ao inserir o pedido " + id + " - " + kJaInserido, 0) ==
                   0) {
      s.outcome = Outcome::Repeated;
    }
    if (style_ != SessionStyle::None && !a.transportFailed && a.status == 200) {
      const std::string issued = sessionOf(a.pragma);
      if (!issued.empty()) {
        sessionsSeen_ = sessionsSeen_ || issued == session_;
        session_ = issued;
        pragma_ = a.pragma;
      }
    }
    return s;
  }

  int number_;
  SessionStyle style_;
  unsigned short port_;
  std::string session_;
  std::string pragma_;         // the whole Pragma header of the last answer
  bool sessionsSeen_ = false;  // a call in a session was answered in it
  std::vector<Send> sends_;
  std::vector<std::string> ids_;
};

class Balanced : public ::testing::Test {
 protected:
  void SetUp() override {
    haproxy_ = findHaproxy();
    if (!haproxy_) GTEST_SKIP() << "haproxy is not installed (scripts/setup.sh installs it)";
  }

  std::optional<std::filesystem::path> haproxy_;
};

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

TEST_F(Balanced, OrdersAreStoredOnceThroughAKillAndARollingRestart) {
  // Out of the rotation within two checks, so three seconds of drain
  // leave the balancer time to move away.
  ErpFolder folder("trelvo_balanced", "DrainSeconds=3\nStopTimeoutSeconds=20\n");
  std::vector<unsigned short> ports;
  std::vector<std::unique_ptr<ServerProcess>> servers;
  for (int i = 0; i < kServers; ++i) {
    ports.push_back(freePort());
    servers.push_back(
        std::make_unique<ServerProcess>(folder, "s" + std::to_string(i + 1), ports.back()));
  }
  Balancer balancer(*haproxy_, folder.dir(), freePort(), ports);
  for (int i = 0; i < kServers; ++i) ASSERT_TRUE(balancer.waitFor(i, "UP")) << balancer.log();
  auto restart = [&](int i) {
    servers[i] = std::make_unique<ServerProcess>(folder, "s" + std::to_string(i + 1), ports[i]);
    ASSERT_TRUE(balancer.waitFor(i, "UP")) << balancer.log();
  };

  std::vector<std::unique_ptr<Client>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(
        std::make_unique<Client>(c, static_cast<SessionStyle>(c % 3), balancer.port()));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (auto& c : clients) threads.emplace_back([&c, &stop] { c->run(stop); });

  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Clock::time_point killed = Clock::now();
  servers[1]->signal(SIGKILL);
  servers[1]->wait();
  // The process may serve until the kernel has torn it down.
  const Clock::time_point died = Clock::now();
  ASSERT_TRUE(balancer.waitFor(1, "DOWN")) << balancer.log();
  restart(1);
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const Clock::time_point rollingStart = Clock::now();
  for (int i = 0; i < kServers; ++i) {
    servers[i]->signal(SIGTERM);
    EXPECT_EQ(servers[i]->wait(), 0) << servers[i]->diagnostics();
    restart(i);
  }
  const Clock::time_point rollingEnd = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  stop = true;
  for (auto& t : threads) t.join();

  std::map<Outcome, int> tally;
  int inFlightAtKill = 0;
  for (const auto& c : clients) {
    if (c->ids().empty()) continue;
    for (const auto& s : c->sends()) {
      ++tally[s.outcome];
      const std::string when =
          std::to_string(secondsBetween(killed, s.start)) + " s after the kill";
      EXPECT_NE(s.outcome, Outcome::Unexpected) << s.id << ", " << when << ": " << s.detail;
      if (s.outcome != Outcome::TransportFailed && s.outcome != Outcome::ServerError) continue;
      EXPECT_FALSE(s.start >= rollingStart && s.start <= rollingEnd)
          << s.id << " failed in the rolling restart, " << when << ": " << s.detail;
      const bool inFlight = s.start <= died && s.end >= killed;
      if (inFlight) ++inFlightAtKill;
      EXPECT_TRUE(inFlight) << s.id << " failed but was not in flight at the kill, " << when << ": "
                            << s.detail;
    }
    // A client moves on only once an order is answered.
    for (const auto& id : c->ids()) {
      const std::string stored = folder.scalar(
          "SELECT COUNT(*) FROM VELMORA_VEN_PEDIDO WHERE ID_INTEGRACAO = '" + id + "'");
      EXPECT_EQ(stored, "1") << id;
      EXPECT_EQ(folder.scalar("SELECT COUNT(*) FROM VELMORA_VEN_ITEM_PEDIDO WHERE "
                              "SEQUENCIAL_PEDIDO = (SELECT SEQUENCIAL_PEDIDO FROM "
                              "VELMORA_VEN_PEDIDO WHERE ID_INTEGRACAO = '" +
                              id + "')"),
                "2")
          << id;
    }
  }
  EXPECT_LE(inFlightAtKill, kClients);
  // The balancer keeps a session on its server: a client loses its session
  // only when that server goes, at most once for each of the four stops
  // (twice as many allowed); sent elsewhere, most of its calls would be.
  for (int c = 0; c < kClients; ++c) {
    if (c % 3 == 0) continue;
    int expired = 0;
    for (const auto& s : clients[c]->sends()) expired += s.outcome == Outcome::Expired;
    EXPECT_TRUE(clients[c]->sessionsSeen()) << "client " << c << ": no call answered in session";
    EXPECT_LE(expired, 8) << "client " << c << " of " << clients[c]->sends().size() << " sends";
  }
  std::string summary;
  for (const auto& [o, n] : tally)
    summary += std::string(outcomeName(o)) + " " + std::to_string(n) + ", ";
  std::cout << "sends: " << summary << "failed in flight at the kill: " << inFlightAtKill << "\n";
}

}  // namespace
}  // namespace trelvo::cluster
