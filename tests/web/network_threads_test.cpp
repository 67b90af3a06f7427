// Network threads only read, parse and write: a handler blocked on a slow
// disk or a slow call never keeps the other connections of its network
// thread waiting. The server runs with one network thread, so a request
// served on it would stall every other connection.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "http/listener.h"
#include "http/test_client.h"
#include "web_fixture.h"

namespace trelvo::web::testing {
namespace {

using trelvo::testing::HttpClient;
using trelvo::testing::HttpReply;

// Blocks the named file's read (or call) until released, and tells when it
// got there.
struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  void pass() {
    entered.set_value();
    released.wait();
  }
};

std::future<HttpReply> getAsync(unsigned short port, std::string target,
                                std::vector<std::pair<std::string, std::string>> headers = {}) {
  return std::async(std::launch::async,
                    [port, target = std::move(target), headers = std::move(headers)] {
                      HttpClient c(port);
                      return c.request("GET", target, {}, headers);
                    });
}

class NetworkThreadTest : public WebModuleTest {
 protected:
  void start() {
    http::ListenerLimits limits;
    limits.ioThreads = 1;
    limits.workerThreads = 4;
    pool_ = std::make_unique<WebModulePool>(ctx_);
    listener_ = std::make_unique<http::Listener>(
        [this](const http::Request& req, http::Response& res) { pool_->serve(req, res); }, limits);
    listener_->start(0);
  }

  void expectOthersServed() {
    EXPECT_EQ(trelvo::testing::httpGet(port(), "/fast.css").body, "fast");
    EXPECT_EQ(trelvo::testing::httpGet(port(), "/ReverseString").status, 200);
    EXPECT_EQ(trelvo::testing::httpGet(port(), "/datasnap/rest/TEcho/Echo/x").body,
              R"({"result":["x"]})");
  }

  unsigned short port() const { return listener_->port(); }

  std::unique_ptr<WebModulePool> pool_;
  std::unique_ptr<http::Listener> listener_;
};

TEST_F(NetworkThreadTest, StaticFileOnASlowDiskKeepsNoOneElseWaiting) {
  writeFile(root() / "slow.css", "slow");
  writeFile(root() / "fast.css", "fast");
  Gate disk;
  ctx_.readFile = [&disk](const fs::path& file, std::string& content) {
    if (file.filename() == "slow.css") disk.pass();
    return readWholeFile(file, content);
  };
  start();
  auto slow = getAsync(port(), "/slow.css");
  disk.entered.get_future().wait();
  expectOthersServed();
  disk.release.set_value();
  EXPECT_EQ(slow.get().body, "slow");
}

TEST_F(NetworkThreadTest, SlowCallOfASessionKeepsNoOneElseWaiting) {
  writeFile(root() / "fast.css", "fast");
  Gate call;
  rest::ServerClass cls;
  cls.name = "TSlow";
  cls.create = [] { return std::make_unique<rest::ServerObject>(); };
  cls.methods.push_back({"Wait", {}, [&call](rest::ServerObject&, const std::vector<rest::Json>&) {
                           call.pass();
                           return rest::Json("waited");
                         }});
  cls.methods.push_back({"Quick", {}, [](rest::ServerObject&, const std::vector<rest::Json>&) {
                           return rest::Json("quick");
                         }});
  server_.registerClass(std::move(cls));
  start();

  // The session and its instance exist before the slow call starts.
  HttpClient first(port());
  const auto opened = first.request("GET", "/datasnap/rest/TSlow/Quick");
  const std::string pragma = opened.header("pragma");
  const std::string sid = pragma.substr(10, pragma.find(',') - 10);
  ASSERT_FALSE(sid.empty()) << pragma;

  auto slow = getAsync(port(), "/datasnap/rest/TSlow/Wait?sid=" + sid);
  call.entered.get_future().wait();
  // A quick call of the same session waits for its turn, off the network thread.
  auto sameSession =
      getAsync(port(), "/datasnap/rest/TSlow/Quick", {{"Pragma", "dssession=" + sid}});
  expectOthersServed();
  call.release.set_value();
  EXPECT_EQ(slow.get().body, R"({"result":["waited"]})");
  EXPECT_EQ(sameSession.get().body, R"({"result":["quick"]})");
}

}  // namespace
}  // namespace trelvo::web::testing
