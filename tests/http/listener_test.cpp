#include "http/listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/test_client.h"
#include "support/listener_limits.h"

namespace trelvo::http {
namespace {

using testing::HttpClient;

// Echoes what the listener filled in, so tests can check the Request.
void echo(const Request& req, Response& res) {
  res.headers.set("Content-Type", "text/plain");
  res.headers.set("X-Method", req.method);
  res.headers.set("X-Path", req.path);
  res.headers.set("X-Query", req.query);
  res.headers.set("X-Remote", req.remoteAddress);
  res.headers.set("X-Local-Port", std::to_string(req.localPort));
  res.body = "body:" + req.body;
}

class ListenerTest : public ::testing::Test {
 protected:
  void startWith(Handler h, ListenerLimits limits = {}) {
    listener_ = std::make_unique<Listener>(std::move(h), limits);
    listener_->start(0);
    port_ = listener_->port();
  }
  std::unique_ptr<Listener> listener_;
  unsigned short port_ = 0;
};

TEST_F(ListenerTest, FillsTheRequestAndAnswers) {
  startWith(echo);
  HttpClient c(port_);
  auto r = c.request("POST", "/a%20b/c?sid=1&x=2", "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "body:{}");
  EXPECT_EQ(r.header("x-method"), "POST");
  EXPECT_EQ(r.header("x-path"), "/a%20b/c");
  EXPECT_EQ(r.header("x-query"), "sid=1&x=2");
  EXPECT_EQ(r.header("x-remote"), "127.0.0.1");
  EXPECT_EQ(r.header("x-local-port"), std::to_string(port_));
}

TEST_F(ListenerTest, KeepsTheConnectionAliveAcrossRequests) {
  startWith(echo);
  HttpClient c(port_);
  for (int i = 0; i < 3; ++i) {
    auto r = c.request("GET", "/n" + std::to_string(i));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.keepAlive);
    EXPECT_EQ(r.header("x-path"), "/n" + std::to_string(i));
  }
  EXPECT_EQ(listener_->openConnections(), 1u);
}

TEST_F(ListenerTest, EveryRequestOfAConnectionGetsAFreshResponse) {
  // The first answer sets everything a Response holds, the HEAD a body it
  // does not send; the last one sets nothing and must carry none of it.
  int call = 0;
  startWith([&](const Request&, Response& res) {
    const int n = call++;
    if (n == 0) {
      res.status = 404;
      res.reason = "Gone Fishing";
      res.headers.set("X-First", "1");
      res.body = "first body";
    } else if (n == 1) {
      res.body = "head body";
    }
  });
  HttpClient c(port_);
  auto first = c.request("GET", "/1");
  EXPECT_EQ(first.status, 404);
  EXPECT_EQ(first.reason, "Gone Fishing");
  EXPECT_EQ(first.body, "first body");
  auto second = c.request("HEAD", "/2");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.header("content-length"), "9");
  EXPECT_EQ(second.header("x-first"), "");
  auto third = c.request("GET", "/3");
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(third.header("x-first"), "");
  EXPECT_EQ(third.body, "");
  EXPECT_TRUE(third.keepAlive);
}

TEST_F(ListenerTest, RunsHandlersConcurrently) {
  // Each handler waits until all four are inside at once; a serial listener
  // would answer 503 after the wait.
  constexpr int kClients = 4;
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  startWith([&](const Request&, Response& res) {
    std::unique_lock lock(m);
    ++inside;
    cv.notify_all();
    const bool all =
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= kClients; });
    res.status = all ? 200 : 503;
  });
  std::vector<std::future<int>> replies;
  for (int i = 0; i < kClients; ++i) {
    replies.push_back(
        std::async(std::launch::async, [this] { return testing::httpGet(port_, "/").status; }));
  }
  for (auto& f : replies) EXPECT_EQ(f.get(), 200);
}

TEST_F(ListenerTest, HandlerThatThrowsGives500AndTheConnectionLives) {
  startWith([](const Request& req, Response& res) {
    if (req.path == "/boom") throw std::runtime_error("boom");
    res.body = "fine";
  });
  HttpClient c(port_);
  EXPECT_EQ(c.request("GET", "/boom").status, 500);
  EXPECT_EQ(c.request("GET", "/ok").body, "fine");
}

TEST_F(ListenerTest, HeadGetsLengthButNoBody) {
  startWith([](const Request&, Response& res) { res.body = "hello"; });
  HttpClient c(port_);
  auto head = c.request("HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "5");
  EXPECT_EQ(head.body, "");
  // A stray body would be read as the start of this answer.
  auto get = c.request("GET", "/");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "hello");
}

TEST_F(ListenerTest, BodyBeyondTheLimitGets413) {
  ListenerLimits limits = testing::testListenerLimits();
  limits.maxBodyBytes = 1024;
  startWith(echo, limits);
  {
    HttpClient c(port_);
    EXPECT_EQ(c.request("POST", "/", std::string(1024, 'x')).status, 200);
  }
  HttpClient declared(port_);
  EXPECT_EQ(declared.request("POST", "/", std::string(1025, 'x')).status, 413);
  HttpClient chunked(port_);
  chunked.sendRaw("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
                  std::string(2048, 'y') + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.readReply().status, 413);
}

TEST_F(ListenerTest, HeaderBeyondTheLimitIsRefused) {
  ListenerLimits limits = testing::testListenerLimits();
  limits.maxHeaderBytes = 1024;
  startWith(echo, limits);
  HttpClient c(port_);
  auto r = c.request("GET", "/", {}, {{"X-Big", std::string(4096, 'h')}});
  EXPECT_EQ(r.status, 431);
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(ListenerTest, MalformedRequestGets400) {
  startWith(echo);
  HttpClient c(port_);
  c.sendRaw("GET / HTTP/1.1\r\nHost x\r\n\r\n");
  EXPECT_EQ(c.readReply().status, 400);
}

TEST_F(ListenerTest, ExpectContinueIsHonoured) {
  startWith(echo);
  HttpClient c(port_);
  c.sendRaw("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(c.readReply().status, 100);
  c.sendRaw("abc");
  EXPECT_EQ(c.readReply().body, "body:abc");
}

TEST_F(ListenerTest, IdleKeepAliveConnectionIsClosed) {
  ListenerLimits limits = testing::testListenerLimits();
  limits.idleTimeout = std::chrono::seconds(1);
  startWith(echo, limits);
  HttpClient c(port_);
  EXPECT_EQ(c.request("GET", "/").status, 200);
  EXPECT_TRUE(c.closedByPeer());
}

// Which time-out ends a request that stops half-way: the first request's
// header has the short first-header time-out, a body and a later request
// the read time-out. The other time-out is far beyond the client's wait,
// so a connection closed under the wrong one is not closed in time.
struct StallRow {
  const char* name;
  int firstHeaderSeconds;
  int readSeconds;
  bool oneRequestFirst;  // a whole request and its answer before the stall
  const char* stalled;   // what the client sends, then nothing
};

class Stall : public ListenerTest, public ::testing::WithParamInterface<StallRow> {};

TEST_P(Stall, ClosesTheConnectionAfterItsTimeout) {
  const StallRow& row = GetParam();
  ListenerLimits limits = testing::testListenerLimits();
  limits.firstHeaderTimeout = std::chrono::seconds(row.firstHeaderSeconds);
  limits.readTimeout = std::chrono::seconds(row.readSeconds);
  startWith(echo, limits);
  HttpClient c(port_, "127.0.0.1", std::chrono::seconds(8));
  if (row.oneRequestFirst) {
    ASSERT_EQ(c.request("GET", "/").status, 200);
  }
  c.sendRaw(row.stalled);
  EXPECT_TRUE(c.closedByPeer());
}

INSTANTIATE_TEST_SUITE_P(
    Timeouts, Stall,
    ::testing::Values(StallRow{"FirstHeader", 1, 60, false, "GET / HTTP/1.1\r\nHost: x\r\n"},
                      StallRow{"NothingAtAll", 1, 60, false, ""},
                      StallRow{"BodyOfTheFirstRequest", 60, 1, false,
                               "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\nabc"},
                      StallRow{"HeaderOfALaterRequest", 60, 1, true,
                               "GET / HTTP/1.1\r\nHost: x\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ListenerTest, StopClosesClientsAndStartRebinds) {
  startWith(echo);
  const unsigned short port = port_;
  HttpClient idle(port);
  EXPECT_EQ(idle.request("GET", "/").status, 200);
  listener_->stop();
  EXPECT_FALSE(listener_->active());
  EXPECT_TRUE(idle.closedByPeer());
  EXPECT_THROW(HttpClient refused(port), boost::system::system_error);
  listener_->stop();  // a second stop is harmless
  listener_->start(port);
  EXPECT_TRUE(listener_->active());
  EXPECT_EQ(testing::httpGet(port, "/again").header("x-path"), "/again");
  listener_->stop();
  listener_->start(port);
  EXPECT_EQ(testing::httpGet(port, "/third").status, 200);
}

TEST_F(ListenerTest, StopDoesNotWaitForARunningHandler) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  startWith([&](const Request& req, Response& res) {
    if (req.path == "/slow") {
      entered.set_value();
      released.wait();
    }
    res.body = "ok";
  });
  const unsigned short port = port_;
  auto slow = std::async(std::launch::async, [port] {
    try {
      return testing::httpGet(port, "/slow").status;
    } catch (const std::exception&) {
      return -1;  // the connection was closed under it
    }
  });
  entered.get_future().wait();
  listener_->stop();
  EXPECT_FALSE(listener_->active());
  listener_->start(port);
  release.set_value();
  EXPECT_EQ(slow.get(), -1);
  EXPECT_EQ(testing::httpGet(port, "/").body, "ok");
  // The released handler may still be returning through this test's
  // promises: the listener waits for it before they go.
  listener_.reset();
}

// A call that ended just before the stop is still answered: a server that
// stops once its calls are done must not lose the answer of the last one.
// The answer is larger than the socket buffers and the client reads it only
// once the stop is under way, so it is still being written then.
TEST_F(ListenerTest, StopLetsTheAnswerOfAFinishedCallGoOut) {
  const std::string big(8 * 1024 * 1024, 'x');
  std::promise<void> handled;
  startWith([&](const Request&, Response& res) {
    res.body = big;
    handled.set_value();
  });
  HttpClient c(port_);
  c.sendRaw("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  handled.get_future().wait();
  const unsigned short port = port_;
  auto stopped = std::async(std::launch::async, [this] { listener_->stop(); });
  // The stop has begun once the port refuses connections.
  for (;;) {
    try {
      HttpClient probe(port);
    } catch (const boost::system::system_error&) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto reply = c.readReply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), big.size());
  stopped.get();
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(ListenerTest, PipelinedAndChunkedRequestsAreAnsweredInOrder) {
  startWith(echo);
  HttpClient c(port_);
  c.sendRaw(
      "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /two HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
      "GET /three?q=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto one = c.readReply();
  const auto two = c.readReply();
  const auto three = c.readReply();
  EXPECT_EQ(one.header("x-path"), "/one");
  EXPECT_EQ(two.header("x-method"), "POST");
  EXPECT_EQ(two.body, "body:abcde");
  EXPECT_EQ(three.header("x-path"), "/three");
  EXPECT_EQ(three.header("x-query"), "q=1");
}

// A handler that blocks on "/slow" until released, and tells when it got there.
struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  Handler handler() {
    return [this](const Request& req, Response& res) {
      if (req.path == "/slow") {
        entered.set_value();
        released.wait();
      }
      res.body = "ok:" + req.path;
    };
  }
};

std::future<int> getAsync(unsigned short port, std::string target) {
  return std::async(std::launch::async, [port, target = std::move(target)] {
    try {
      return testing::httpGet(port, target).status;
    } catch (const std::exception&) {
      return -1;  // the connection was closed under it
    }
  });
}

TEST_F(ListenerTest, BlockedHandlerNeverHoldsTheNetworkThread) {
  // One network thread serves every connection; a handler blocked on "/slow"
  // must not keep the others waiting.
  Gate gate;
  ListenerLimits limits;
  limits.ioThreads = 1;
  startWith(gate.handler(), limits);
  auto slow = getAsync(port_, "/slow");
  gate.entered.get_future().wait();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(testing::httpGet(port_, "/other").body, "ok:/other");
  }
  gate.release.set_value();
  EXPECT_EQ(slow.get(), 200);
}

TEST_F(ListenerTest, HandlerThreadsStartOnlyAsRequestsNeedThem) {
  ListenerLimits limits;
  limits.workerThreads = 32;
  startWith(echo, limits);
  HttpClient c(port_);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(c.request("GET", "/").status, 200);
  // Requests one after another need one thread; a second may start when the
  // next request arrives before the first thread is back waiting (its answer
  // is already on the wire by then).
  EXPECT_LE(listener_->handlerThreads(), 2u);
}

TEST_F(ListenerTest, BusyPortFailsWithBindErrorAndLeavesNothingOpen) {
  startWith(echo);
  Listener second(echo);
  try {
    second.start(port_);
    FAIL() << "start on a busy port succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(
        std::string(e.what()).find("Could not bind socket. Address and port are already in use."),
        std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(second.active());
  EXPECT_EQ(second.port(), 0);
  EXPECT_EQ(testing::httpGet(port_, "/still").status, 200);
  listener_->stop();
  second.start(port_);  // the failed attempt kept nothing bound
  EXPECT_EQ(testing::httpGet(port_, "/").status, 200);
}

TEST_F(ListenerTest, ServesIpv6LoopbackAndNamesIt) {
  if (!testing::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  startWith(echo);
  EXPECT_EQ(testing::httpGet(port_, "/", "::1").header("x-remote"), "::1");
  EXPECT_EQ(testing::httpGet(port_, "/", "127.0.0.1").header("x-remote"), "127.0.0.1");
}

}  // namespace
}  // namespace trelvo::http
