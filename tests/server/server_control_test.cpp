/*
 * Starts and stops ServerControl on real sockets and judges each case by its active state, its
 * port and the lines in the LogSink handed to it. Tests start on port "0", which lets the system
 * choose a free port, and read the number back through port(). A successful start adds one log
 * line, while stops, repeated starts and refused starts add none. Stopping also has to empty the
 * session manager that is current at that moment.
 */
#include "server/server_control.h"

#include <gtest/gtest.h>

#include "common/log_sink.h"
#include "http/test_client.h"
#include "rest/session.h"
#include "support/listener_limits.h"

namespace trelvo::server {
namespace {

class ServerControlTest : public ::testing::Test {
 protected:
  ServerControlTest() { log_.setEnabled(true); }

  static void hello(const http::Request&, http::Response& res) { res.body = "hello"; }

  // Declared before control_, which is constructed with it and therefore destroyed first.
  common::LogSink log_;
  ServerControl control_{hello, log_, trelvo::testing::testListenerLimits()};
};

TEST_F(ServerControlTest, StartServesLogsOnceAndIgnoresASecondStart) {
  control_.StartServer("0");
  ASSERT_TRUE(control_.active());
  const auto port = control_.port();
  EXPECT_NE(port, 0);
  EXPECT_EQ(testing::httpGet(port, "/").body, "hello");
  control_.StartServer("1");  // active: nothing happens
  EXPECT_EQ(control_.port(), port);
  const auto lines = log_.snapshot();
  ASSERT_EQ(lines.size(), 1u);
  // The suffix is 17 characters long; what stands before it in the line is not compared.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 17), ": Server Iniciado");
}

TEST_F(ServerControlTest, StopDeactivatesLogsNothingAndStartWorksAgain) {
  control_.StartServer("0");
  const auto port = control_.port();
  control_.Stop();
  EXPECT_FALSE(control_.active());
  EXPECT_THROW(testing::HttpClient refused(port), boost::system::system_error);
  // Stopping again while inactive must be harmless; the one line counted next is from the start.
  control_.Stop();
  EXPECT_EQ(log_.lineCount(), 1u);
  control_.StartServer(std::to_string(port));
  EXPECT_EQ(testing::httpGet(port, "/").status, 200);
  EXPECT_EQ(log_.lineCount(), 2u);
}

struct BadPort {
  const char* name;
  const char* text;
  const char* message;  // empty: only the type is checked
};

class ServerControlBadPort : public ServerControlTest,
                             public ::testing::WithParamInterface<BadPort> {};

TEST_P(ServerControlBadPort, IsRefusedLeavingItInactiveAndSilent) {
  try {
    control_.StartServer(GetParam().text);
    FAIL() << "accepted '" << GetParam().text << "'";
  } catch (const std::invalid_argument& e) {
    // An empty message skips the text comparison, but the exception must still be an
    // invalid_argument.
    if (*GetParam().message) {
      EXPECT_STREQ(e.what(), GetParam().message);
    }
  }
  EXPECT_FALSE(control_.active());
  EXPECT_EQ(log_.lineCount(), 0u);
}

// "80a" and "8 0" begin with a usable number, so the whole text has to be parsed. 70000 is an
// integer but exceeds 65535, the highest port, and the longest entry overflows the integer types
// themselves.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerControlBadPort,
    ::testing::Values(BadPort{"TrailingLetter", "80a", "'80a' is not a valid integer value"},
                      BadPort{"Empty", "", "'' is not a valid integer value"},
                      BadPort{"InnerBlank", "8 0", "'8 0' is not a valid integer value"},
                      BadPort{"Hex", "0x50", ""}, BadPort{"Decimal", "80.5", ""},
                      BadPort{"Negative", "-1", ""}, BadPort{"BeyondSixteenBits", "70000", ""},
                      BadPort{"HugeNumber", "99999999999999999999999", ""}),
    [](const ::testing::TestParamInfo<BadPort>& row) { return std::string(row.param.name); });

TEST_F(ServerControlTest, BusyPortFailsWithTheBindErrorAndLogsNothing) {
  // The server occupying the port logs its own start here, so log_ must stay at zero lines.
  common::LogSink otherLog;
  ServerControl other(hello, otherLog, trelvo::testing::testListenerLimits());
  other.StartServer("0");
  try {
    control_.StartServer(std::to_string(other.port()));
    FAIL() << "bound a busy port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Could not bind socket."), std::string::npos) << e.what();
  }
  EXPECT_FALSE(control_.active());
  EXPECT_EQ(log_.lineCount(), 0u);
}

TEST_F(ServerControlTest, StopTerminatesEverySession) {
  rest::SessionManager sessions;
  ASSERT_EQ(rest::SessionManager::instance(), &sessions);
  // The id is kept as a string so the session can be looked up after Stop.
  const std::string id = sessions.create()->id();
  sessions.create();
  control_.StartServer("0");
  control_.Stop();
  EXPECT_EQ(sessions.count(), 0u);
  EXPECT_EQ(sessions.find(id), nullptr);
}

TEST(TerminateThreads, DoesNothingWithoutASessionManager) {
  // The manager in the test above is a local object, gone when that test ends.
  ASSERT_EQ(rest::SessionManager::instance(), nullptr);
  TerminateThreads();
}

}  // namespace
}  // namespace trelvo::server
