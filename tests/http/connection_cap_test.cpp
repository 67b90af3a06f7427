// The connection cap: kept below the descriptor limit, and at the cap the
// oldest idle keep-alive connection makes room so a new request is served.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/descriptor_limit.h"
#include "http/listener.h"
#include "http/test_client.h"

namespace trelvo::http {
namespace {

using testing::HttpClient;

void ok(const Request& req, Response& res) {
  res.body = "ok:" + req.path;
}

struct CapRow {
  const char* name;
  std::size_t wanted;
  std::size_t limit;
  std::size_t inUse;
  std::size_t cap;
};

class CapTable : public ::testing::TestWithParam<CapRow> {};

TEST_P(CapTable, LeavesRoomForFilesAndTheDatabase) {
  const CapRow& row = GetParam();
  EXPECT_EQ(connectionCap(row.wanted, row.limit, row.inUse), row.cap);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, CapTable,
    ::testing::Values(CapRow{"UnlimitedKeepsTheSetting", 10'000, 0, 10, 10'000},
                      CapRow{"HighLimitKeepsTheSetting", 10'000, 1'048'576, 10, 10'000},
                      CapRow{"DefaultLimitLowersIt", 10'000, 1024, 10, 1024 - 10 - 128},
                      CapRow{"SmallLimitKeepsTheMinimumReserve", 10'000, 128, 10, 128 - 10 - 32},
                      CapRow{"ReserveIsCappedOnHugeLimits", 100'000, 65'536, 0, 65'536 - 1024},
                      CapRow{"NoRoomStillServesOne", 10'000, 40, 20, 1},
                      CapRow{"ZeroWantedServesOne", 0, 1024, 10, 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardOne) {
  const std::size_t now = raiseDescriptorLimit();
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  EXPECT_EQ(lim.rlim_cur, lim.rlim_max);
  if (lim.rlim_cur != RLIM_INFINITY) {
    EXPECT_EQ(now, lim.rlim_cur);
  }
  EXPECT_GT(openDescriptorCount(), 2u);  // at least the standard streams
}

// Waits, a bounded time, until the listener holds that many idle
// connections.
void waitForIdle(const Listener& listener, std::size_t count) {
  for (int i = 0; i < 5000 && listener.idleConnections() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(listener.idleConnections(), count);
}

TEST(ConnectionCap, OldestIdleConnectionMakesRoomForANewOne) {
  ListenerLimits limits;
  limits.maxConnections = 2;
  limits.ioThreads = 2;  // the idle ones may sit on different network threads
  Listener listener(ok, limits);
  listener.start(0);
  HttpClient oldest(listener.port());
  HttpClient newer(listener.port());
  EXPECT_EQ(oldest.request("GET", "/a").status, 200);
  // The server takes a connection for idle once its answer's bookkeeping
  // is done, which a loaded machine may run after the client has it.
  waitForIdle(listener, 1);
  EXPECT_EQ(newer.request("GET", "/b").status, 200);
  waitForIdle(listener, 2);

  HttpClient fresh(listener.port());
  EXPECT_EQ(fresh.request("GET", "/c").body, "ok:/c");
  EXPECT_TRUE(oldest.closedByPeer());
  EXPECT_EQ(newer.request("GET", "/d").body, "ok:/d");
}

// New connections land on the network threads in turn, so some replace an
// idle one held by the other thread. Each must still be run by the thread
// its socket belongs to: the debug build checks that the idle bookkeeping
// is only touched there, and a connection run from the wrong thread races
// with that thread's own closing of it. Which of the two idle ones goes is
// the server's view of their age (when it finished their last answer), so
// the test only asks that one of them does.
TEST(ConnectionCap, ReplacementsAcrossNetworkThreadsKeepServing) {
  ListenerLimits limits;
  limits.maxConnections = 2;
  limits.ioThreads = 2;
  Listener listener(ok, limits);
  listener.start(0);
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < 12; ++i) {
    const std::string path = "/r" + std::to_string(i);
    // The server counts a connection idle once its last answer's write has
    // completed on its thread, which a loaded machine may run after the
    // client has the answer; with neither idle yet the new one is refused,
    // and tried again as a client would.
    std::unique_ptr<HttpClient> fresh;
    for (int attempt = 0; !fresh && attempt < 100; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      try {
        fresh = std::make_unique<HttpClient>(listener.port());
        ASSERT_EQ(fresh->request("GET", path).body, "ok:" + path);
      } catch (const boost::system::system_error&) {
        fresh.reset();
      }
    }
    ASSERT_TRUE(fresh) << i;
    // A second request takes it from idle to busy and back on its thread.
    ASSERT_EQ(fresh->request("GET", path).body, "ok:" + path);
    if (clients.size() == 2) {
      pollfd waits[2] = {{clients[0]->nativeHandle(), POLLIN | POLLRDHUP, 0},
                         {clients[1]->nativeHandle(), POLLIN | POLLRDHUP, 0}};
      ASSERT_GT(::poll(waits, 2, 20'000), 0) << i;
      const std::size_t gone = waits[0].revents != 0 ? 0 : 1;
      EXPECT_TRUE(clients[gone]->closedByPeer()) << i;
      clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(gone));
    }
    clients.push_back(std::move(fresh));
  }
  EXPECT_LE(listener.openConnections(), 3u);  // the last one closed may not be counted off yet
}

TEST(ConnectionCap, WithNoIdleConnectionTheNewOneIsClosed) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ListenerLimits limits;
  limits.maxConnections = 1;
  Listener listener(
      [&](const Request& req, Response& res) {
        if (req.path == "/slow") {
          entered.set_value();
          released.wait();
        }
        res.body = "ok";
      },
      limits);
  listener.start(0);
  HttpClient busy(listener.port());
  busy.sendRaw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  entered.get_future().wait();
  HttpClient refused(listener.port());
  EXPECT_TRUE(refused.closedByPeer());
  release.set_value();
  EXPECT_EQ(busy.readReply().body, "ok");
}

// A server process whose descriptor limit (soft and hard) is small: the
// test process is the client, so its own descriptors do not count.
class LimitedServer {
 public:
  explicit LimitedServer(rlim_t limit) {
    int up[2];
    int down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      _exit(serve(limit, up[1], down[0]));
    }
    ::close(up[1]);
    ::close(down[0]);
    toChild_ = down[1];
    unsigned long values[2] = {0, 0};
    if (::read(up[0], values, sizeof values) != static_cast<ssize_t>(sizeof values)) values[0] = 0;
    ::close(up[0]);
    port_ = static_cast<unsigned short>(values[0]);
    cap_ = values[1];
  }

  // Ends the server; its exit status (0 when it stopped cleanly).
  int finish() {
    ::close(toChild_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

  unsigned short port() const { return port_; }
  std::size_t cap() const { return cap_; }

 private:
  static int serve(rlim_t limit, int up, int down) {
    const rlimit lim{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return 2;
    Listener listener(ok);  // the default cap of 10,000
    listener.start(0);
    const unsigned long values[2] = {listener.port(), listener.connectionCap()};
    if (::write(up, values, sizeof values) != static_cast<ssize_t>(sizeof values)) return 3;
    char c;
    while (::read(down, &c, 1) > 0) {
    }
    listener.stop();
    return 0;
  }

  pid_t pid_ = -1;
  int toChild_ = -1;
  unsigned short port_ = 0;
  std::size_t cap_ = 0;
};

TEST(ConnectionCap, DescriptorLimitedServerServesANewRequestWhileIdleOnesHoldTheCap) {
  constexpr rlim_t kLimit = 96;
  LimitedServer server(kLimit);
  ASSERT_NE(server.port(), 0) << "the server process did not start";
  EXPECT_LT(server.cap(), kLimit - descriptorReserve(kLimit) + 1);
  ASSERT_GT(server.cap(), 1u);

  std::vector<std::unique_ptr<HttpClient>> idle;
  for (std::size_t i = 0; i < server.cap(); ++i) {
    idle.push_back(std::make_unique<HttpClient>(server.port()));
    ASSERT_EQ(idle.back()->request("GET", "/idle").status, 200) << "connection " << i;
  }
  HttpClient fresh(server.port());
  EXPECT_EQ(fresh.request("GET", "/new").body, "ok:/new");
  EXPECT_TRUE(idle.front()->closedByPeer());
  EXPECT_EQ(idle.back()->request("GET", "/still").body, "ok:/still");
  idle.clear();
  EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace trelvo::http

namespace trelvo::http {
namespace {

// A peer opening connections that send their header slowly holds only its
// share; another peer's request is served at once, while without the share
// the slow peer would hold every connection and the new one be closed.
TEST(PeerCap, SlowHeaderPeerAtItsCapDoesNotDelayAnotherPeer) {
  ListenerLimits limits;
  limits.maxConnections = 8;
  limits.maxConnectionsPerPeer = 4;
  limits.ioThreads = 1;
  Listener listener(ok, limits);
  listener.start(0);
  ASSERT_EQ(listener.peerCap(), 4u);
  std::vector<std::unique_ptr<HttpClient>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<HttpClient>(listener.port(), "127.0.0.1",
                                                std::chrono::seconds(5), "127.0.0.2"));
    try {
      slow.back()->sendRaw("GET /slow HTTP/1.1\r\nHo");
    } catch (const boost::system::system_error&) {
      // already closed by the server
    }
  }
  // Accepted in the order they connected: those beyond its share are
  // closed at once.
  for (int i = 4; i < 8; ++i) EXPECT_TRUE(slow[i]->closedByPeer()) << i;
  HttpClient other(listener.port(), "127.0.0.1", std::chrono::seconds(5), "127.0.0.3");
  EXPECT_EQ(other.request("GET", "/other").body, "ok:/other");
  EXPECT_EQ(other.request("GET", "/again").body, "ok:/again");
}

TEST(PeerCap, APeerAtItsShareMakesRoomWithItsOwnIdleConnection) {
  ListenerLimits limits;
  limits.maxConnections = 8;
  limits.maxConnectionsPerPeer = 2;
  Listener listener(ok, limits);
  listener.start(0);
  HttpClient stranger(listener.port(), "127.0.0.1", std::chrono::seconds(5), "127.0.0.3");
  ASSERT_EQ(stranger.request("GET", "/s").status, 200);  // idle, and older than the others
  waitForIdle(listener, 1);
  HttpClient first(listener.port(), "127.0.0.1", std::chrono::seconds(5), "127.0.0.2");
  HttpClient second(listener.port(), "127.0.0.1", std::chrono::seconds(5), "127.0.0.2");
  ASSERT_EQ(first.request("GET", "/1").status, 200);
  waitForIdle(listener, 2);
  ASSERT_EQ(second.request("GET", "/2").status, 200);
  waitForIdle(listener, 3);
  HttpClient third(listener.port(), "127.0.0.1", std::chrono::seconds(5), "127.0.0.2");
  EXPECT_EQ(third.request("GET", "/3").body, "ok:/3");
  EXPECT_TRUE(first.closedByPeer());
  EXPECT_EQ(second.request("GET", "/2").body, "ok:/2");
  EXPECT_EQ(stranger.request("GET", "/s").body, "ok:/s");
}

struct PeerShareRow {
  const char* name;
  std::size_t setting;
  std::size_t cap;
  std::size_t share;
};

class PeerShare : public ::testing::TestWithParam<PeerShareRow> {};

TEST_P(PeerShare, FollowsTheSettingOrATenthOfTheCap) {
  ListenerLimits limits;
  limits.maxConnectionsPerPeer = GetParam().setting;
  EXPECT_EQ(peerConnectionCap(limits, GetParam().cap), GetParam().share);
}

INSTANTIATE_TEST_SUITE_P(Defaults, PeerShare,
                         ::testing::Values(PeerShareRow{"TenthOfALargeCap", 0, 10'000, 1'000},
                                           PeerShareRow{"WorkingMinimumOnASmallCap", 0, 500, 64},
                                           PeerShareRow{"NeverAboveTheCap", 0, 20, 20},
                                           PeerShareRow{"SettingWins", 5, 10'000, 5},
                                           PeerShareRow{"SettingAboveTheCapIsTheCap", 500, 100,
                                                        100}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace trelvo::http
