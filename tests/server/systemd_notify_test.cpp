// The service manager's notifications: the datagram itself, to a socket
// file and to an abstract name, and the real program telling READY=1 once
// it answers and STOPPING=1 when SIGTERM stops it.

#include "server/systemd_notify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "http/test_client.h"
#include "support/child_process.h"

namespace trelvo::server {
namespace {

namespace fs = std::filesystem;

// A bound datagram socket standing in for the service manager. A receive
// gives up after a minute, so a program that never tells does not hang the
// test.
class NotifyListener {
 public:
  NotifyListener(const fs::path& dir, bool abstract) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::random_device rd;
    if (abstract) {
      // Abstract names are shared by the whole system, not tied to a folder, so the process id and
      // a random number keep test runs apart.
      name_ = "@trelvo-notify-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
    } else {
      name_ = (dir / "notify.sock").string();
    }
    std::memcpy(address.sun_path, name_.data(), name_.size());
    // In the readable name "@" stands for the leading zero byte that marks an abstract address on
    // Linux.
    if (abstract) address.sun_path[0] = '\0';
    // Every byte counted here belongs to an abstract name, so a trailing zero would make it a
    // different name; a file path includes its terminator. "@ab" counts 3 bytes after the offset,
    // "/ab" counts 4.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size() + (abstract ? 0 : 1));
    // The result is kept rather than thrown, so tests assert bound() before sending anything.
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~NotifyListener() { ::close(fd_); }
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  bool bound() const { return bound_; }
  const std::string& name() const { return name_; }
  // The next datagram, or empty when none came.
  std::string receive() const {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // A timeout or error gives -1 from recv and ends up as the empty string.
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::string name_;
};

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("trelvo-notify-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct SocketKind {
  const char* name;
  bool abstract;
};

class NotifySocket : public ::testing::TestWithParam<SocketKind> {
 protected:
  // Must come before listener_, whose socket file is created inside this folder; on destruction
  // the socket closes before the folder is removed.
  ScratchDir dir_;
  NotifyListener listener_{dir_.path(), GetParam().abstract};
};

TEST_P(NotifySocket, DatagramArrivesAsSent) {
  ASSERT_TRUE(listener_.bound());
  ASSERT_TRUE(notifyServiceManager(listener_.name(), "READY=1"));
  EXPECT_EQ(listener_.receive(), "READY=1");
}

TEST_P(NotifySocket, ServerTellsReadyOnceItAnswersAndStoppingOnSigterm) {
  ASSERT_TRUE(listener_.bound());
  testing::ChildProcess server(testing::programBeside("trelvo-server"), {"--port", "0"},
                               dir_.path(), {{"NOTIFY_SOCKET", listener_.name()}});

  // Blocks until the program reports, so its output is read only after the port line should be
  // there.
  ASSERT_EQ(listener_.receive(), "READY=1") << server.err();
  // Ready means listening: the port it printed before telling answers now.
  std::smatch port;
  // Needs a named string, because the match results hold iterators into it.
  const std::string out = server.out();
  ASSERT_TRUE(std::regex_search(out, port, std::regex(R"(listening on port (\d+))"))) << out;
  const auto reply =
      testing::httpGet(static_cast<unsigned short>(std::stoi(port[1])), "/ReverseString");
  // Any HTTP status will do; the point is that something answers on the port.
  EXPECT_GT(reply.status, 0);

  server.signal(SIGTERM);
  EXPECT_EQ(listener_.receive(), "STOPPING=1");
  // Status 0 shows that the program handled SIGTERM and exited by itself; being killed by the
  // signal would give -1.
  EXPECT_EQ(server.wait(), 0) << server.err();
}

INSTANTIATE_TEST_SUITE_P(Sockets, NotifySocket,
                         ::testing::Values(SocketKind{"SocketFile", false},
                                           SocketKind{"AbstractName", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(NotifyServiceManager, SendsNothingWithoutNotifySocket) {
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(notifyServiceManager("READY=1"));
}

TEST(NotifyServiceManager, RefusesNamesThatAreNoSocketAddress) {
  // The last name has 201 characters, more than the 108 bytes that sun_path holds on Linux.
  const std::vector<std::string> names{"", "relative/notify.sock", "/" + std::string(200, 'x')};
  for (const std::string& name : names) {
    EXPECT_FALSE(notifyServiceManager(name, "READY=1")) << name;
  }
}

TEST(NotifyServiceManager, FailsWhenNobodyListens) {
  ScratchDir dir;
  // The folder exists but nothing ever binds absent.sock in it, so the name is well formed and
  // only the send can fail.
  EXPECT_FALSE(notifyServiceManager((dir.path() / "absent.sock").string(), "READY=1"));
}

}  // namespace
}  // namespace trelvo::server
