// The libcurl client against a canned server on loopback: answers, each way
// a call fails, the limits, and credentials across redirects.

#include "http/http_client.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "http/canned_server.h"

namespace trelvo::http {
namespace {

using testing::CannedAnswer;
using testing::CannedServer;

OutboundRequest get(const std::string& url) {
  OutboundRequest r;
  r.url = url;
  return r;
}

HttpClientLimits quickLimits() {
  HttpClientLimits limits;
  limits.connectTimeout = std::chrono::milliseconds(2000);
  limits.totalTimeout = std::chrono::milliseconds(400);
  limits.maxRedirects = 3;
  limits.maxResponseBytes = 4096;
  return limits;
}

TEST(CurlHttpClient, TakesStatusAndBodyOfAnyAnswer) {
  CannedServer server;
  server.answer("/created", {201, R"({"id":"x"})"});
  server.answer("/missing", {404, "not here"});
  CurlHttpClient client;
  OutboundResponse created = client.perform(get(server.url() + "/created"));
  EXPECT_EQ(created.failure, FailureKind::None);
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, R"({"id":"x"})");
  OutboundResponse missing = client.perform(get(server.url() + "/missing"));
  EXPECT_EQ(missing.failure, FailureKind::None);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not here");
}

struct MethodRow {
  const char* name;
  bool sendBody;
};

class CurlHttpClientMethod : public ::testing::TestWithParam<MethodRow> {};

TEST_P(CurlHttpClientMethod, SendsTheMethodHeadersAndBodyOnlyWhenAsked) {
  CannedServer server;
  CurlHttpClient client;
  OutboundRequest r = get(server.url() + "/r/1?a=b");
  r.method = GetParam().name;
  r.sendBody = GetParam().sendBody;
  r.body = R"({"k":"v"})";
  r.headers = {{"Content-Type", "application/json"}, {"X-Extra", "1"}};
  ASSERT_EQ(client.perform(r).status, 200);
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, GetParam().name);
  EXPECT_EQ(got[0].target, "/r/1?a=b");
  EXPECT_EQ(got[0].header("x-extra"), "1");
  EXPECT_EQ(got[0].body, GetParam().sendBody ? r.body : "");
  EXPECT_EQ(got[0].header("authorization"), "");
}

INSTANTIATE_TEST_SUITE_P(All, CurlHttpClientMethod,
                         ::testing::Values(MethodRow{"POST", true}, MethodRow{"PUT", true},
                                           MethodRow{"PATCH", true}, MethodRow{"GET", false},
                                           MethodRow{"DELETE", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// A request that changes something goes out once: when the server drops it
// unanswered, it is a failure for the caller to judge, never sent again on
// its own (a payment link or a capture must not be made twice). The client
// first keeps a connection from an earlier call, where a client would retry
// a request that found its reused connection dead.
class CurlHttpClientOnce : public ::testing::TestWithParam<MethodRow> {};

TEST_P(CurlHttpClientOnce, SendsAChangingRequestOnceWhenItIsDropped) {
  CannedServer server;
  server.answer("/pay", CannedAnswer::act(CannedAnswer::Action::Drop));
  CurlHttpClient client;
  ASSERT_EQ(client.perform(get(server.url() + "/warm")).status, 200);
  OutboundRequest r = get(server.url() + "/pay");
  r.method = GetParam().name;
  r.sendBody = GetParam().sendBody;
  r.body = R"({"k":"v"})";
  EXPECT_NE(client.perform(r).failure, FailureKind::None);
  EXPECT_EQ(server.countFor("/pay"), 1u);
}

INSTANTIATE_TEST_SUITE_P(All, CurlHttpClientOnce,
                         ::testing::Values(MethodRow{"POST", true}, MethodRow{"PUT", true},
                                           MethodRow{"PATCH", true}, MethodRow{"DELETE", false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CurlHttpClient, SendsBasicOrBearerCredentials) {
  CannedServer server;
  CurlHttpClient client;
  OutboundRequest basic = get(server.url() + "/a");
  basic.useBasic = true;
  basic.basicUser = "client";
  basic.basicPassword = "secret";
  client.perform(basic);
  OutboundRequest bearer = get(server.url() + "/b");
  bearer.bearerToken = "tok123";
  client.perform(bearer);
  // An API row without a user still sends its password the basic way.
  OutboundRequest noUser = get(server.url() + "/c");
  noUser.useBasic = true;
  noUser.basicPassword = "secret";
  client.perform(noUser);
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].header("authorization"), "Basic Y2xpZW50OnNlY3JldA==");
  EXPECT_EQ(got[1].header("authorization"), "Bearer tok123");
  EXPECT_EQ(got[2].header("authorization"), "Basic OnNlY3JldA==");
}

struct FailureRow {
  const char* name;
  CannedAnswer answer;
  FailureKind expected;
};

class CurlHttpClientFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(CurlHttpClientFailure, MapsOntoItsKindWithNoBody) {
  CannedServer server;
  server.answer("/x", GetParam().answer);
  CurlHttpClient client(quickLimits());
  OutboundResponse r = client.perform(get(server.url() + "/x"));
  EXPECT_EQ(r.failure, GetParam().expected) << r.failureText;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(r.failureText.empty());
}

INSTANTIATE_TEST_SUITE_P(
    All, CurlHttpClientFailure,
    ::testing::Values(
        FailureRow{"DroppedConnection", CannedAnswer::act(CannedAnswer::Action::Drop),
                   FailureKind::Other},
        FailureRow{"StallIsATimeout", CannedAnswer::act(CannedAnswer::Action::Stall),
                   FailureKind::Timeout},
        FailureRow{"AnswerOverTheLimit", CannedAnswer::act(CannedAnswer::Action::Huge, 100'000),
                   FailureKind::TooLarge},
        FailureRow{"EndlessRedirects", CannedAnswer::redirect(302, "/x"), FailureKind::Other}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CurlHttpClient, RefusedPortIsAConnectFailure) {
  const unsigned short port = testing::closedLoopbackPort();
  CurlHttpClient client(quickLimits());
  OutboundResponse r = client.perform(get("http://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_EQ(r.failure, FailureKind::Connect) << r.failureText;
}

TEST(CurlHttpClient, FollowsRedirectsButSendsCredentialsOnlyToTheFirstHost) {
  CannedServer first;
  CannedServer other;
  other.answer("/landing", {200, "landed"});
  first.answer("/same", CannedAnswer::redirect(302, "/here"));
  first.answer("/here", {200, "same host"});
  first.answer("/away", CannedAnswer::redirect(307, other.url() + "/landing"));
  CurlHttpClient client(quickLimits());

  OutboundRequest same = get(first.url() + "/same");
  same.bearerToken = "tok-same";
  OutboundResponse r1 = client.perform(same);
  EXPECT_EQ(r1.body, "same host");
  EXPECT_EQ(r1.effectiveUrl, first.url() + "/here");

  OutboundRequest bearer = get(first.url() + "/away");
  bearer.bearerToken = "tok-away";
  OutboundResponse r2 = client.perform(bearer);
  OutboundRequest basic = get(first.url() + "/away");
  basic.useBasic = true;
  basic.basicUser = "client";
  basic.basicPassword = "secret";
  OutboundResponse r3 = client.perform(basic);
  EXPECT_EQ(r2.status, 200);
  EXPECT_EQ(r2.body, "landed");
  EXPECT_EQ(r3.body, "landed");

  const auto atFirst = first.requests();
  ASSERT_EQ(atFirst.size(), 4u);
  EXPECT_EQ(atFirst[1].header("authorization"), "Bearer tok-same");
  EXPECT_EQ(atFirst[2].header("authorization"), "Bearer tok-away");
  const auto atOther = other.requests();
  ASSERT_EQ(atOther.size(), 2u);
  for (const auto& r : atOther) EXPECT_EQ(r.header("authorization"), "") << r.target;
}

// The name is how the diagnostic log, the self-check and the figures tell
// one kind of failure from another: no two kinds may share one, and each
// can stand in a metric label or a log word as it is.
TEST(CurlHttpClient, EveryFailureKindHasANameOfItsOwn) {
  std::set<std::string> names;
  for (const FailureKind kind : {FailureKind::None, FailureKind::Connect, FailureKind::Timeout,
                                 FailureKind::Tls, FailureKind::TooLarge, FailureKind::Other}) {
    const std::string name = failureKindName(kind);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << name;
    EXPECT_TRUE(names.insert(name).second) << name << " names two kinds";
  }
}

// A failure's description reaches the diagnostic log: it holds neither the
// credentials sent nor the request's target with its query.
TEST(CurlHttpClient, AFailureIsDescribedWithoutCredentialsOrTheTarget) {
  CannedServer server;
  server.answer("/x", CannedAnswer::act(CannedAnswer::Action::Stall));
  CurlHttpClient client(quickLimits());
  OutboundRequest r = get(server.url() + "/x?token=segredo-da-query");
  r.bearerToken = "segredo-do-token";
  const OutboundResponse answer = client.perform(r);
  ASSERT_EQ(answer.failure, FailureKind::Timeout);
  EXPECT_EQ(answer.failureText.find("segredo"), std::string::npos) << answer.failureText;
}

}  // namespace
}  // namespace trelvo::http
