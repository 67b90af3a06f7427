// Calls through the transport: verbs, envelopes, statuses and error texts.

#include <gtest/gtest.h>

#include <string>

#include "rest/rest_fixture.h"

namespace trelvo::rest::test {
namespace {

// Sends whole requests through the dispatcher and compares status, headers and exact body text. A
// success wraps the method's return value in a one-element "result" array, and a failure carries a
// single "error" text. GoogleTest builds a new fixture for each row and each test, so sessions,
// instances and probe counts start afresh every time. The two tests after the table use the plain
// fixture to check which paths are claimed and how long instances live.
struct CallRow {
  const char* name;
  const char* method;
  const char* target;
  const char* body;
  int status;
  const char* expectedBody;  // exact answer body
};

class CallTest : public RestFixture, public ::testing::WithParamInterface<CallRow> {};

TEST_P(CallTest, AnswersWithEnvelopeAndStatus) {
  const CallRow& row = GetParam();
  const http::Response res = send(row.method, row.target, row.body);
  EXPECT_EQ(res.status, row.status);
  EXPECT_EQ(res.body, row.expectedBody);
  EXPECT_EQ(res.headers.get("Content-Type"), "application/json");
  // A failed call keeps no session it opened, so it names none.
  EXPECT_EQ(answeredSessionId(res).has_value(), row.status < 400) << res.headers.get("Pragma");
}

// Echo has one parameter and the path ends in a/b, hence 1 out of 2.
const char* const kTooMany =
    R"({"error":"Server method Echo consumed only 1 input parameters out of 2. Either call with more parameters or change method definition."})";
// Shared by paths that are too short and by those with a broken percent escape.
const char* const kBadFormat =
    R"({"error":"Invalid request format. /className/methodName and eventual parameters expected."})";
const char* const kBadJson = R"({"error":"Message content is not a valid JSON value."})";

INSTANTIATE_TEST_SUITE_P(
    Calls, CallTest,
    ::testing::Values(
        // Verb mapping.
        CallRow{"GetCallsBaseName", "GET", "/datasnap/rest/TEcho/Echo/abc", "", 200,
                R"({"result":["abc"]})"},
        CallRow{"PostCallsUpdate", "POST", "/datasnap/rest/TEcho/Echo", R"({"b":1,"a":[2.50]})",
                200, R"({"result":[{"b":1,"a":["2.50"]}]})"},
        CallRow{"PutCallsAcceptWith201", "PUT", "/datasnap/rest/TEcho/Echo", "", 201,
                R"({"result":["accepted"]})"},
        CallRow{"DeleteCallsCancel", "DELETE", "/datasnap/rest/TEcho/Echo", "", 200,
                R"({"result":["cancelled"]})"},
        CallRow{"OtherVerbIs501", "PATCH", "/datasnap/rest/TEcho/Echo", "", 501,
                R"({"error":"Request method PATCH is not supported"})"},
        CallRow{"PostWithoutUpdateOperation", "POST", "/datasnap/rest/TEcho/Pair", "{}", 500,
                R"({"error":"TEcho.updatePair method not found in the server method list"})"},
        // TTIntegracao: PUT and DELETE name operations it does not have.
        CallRow{
            "DeletePedidoNotFound", "DELETE", "/datasnap/rest/TTIntegracao/Pedido", "", 500,
            R"({"error":"TTIntegracao.cancelPedido method not found in the server method list"})"},
        CallRow{
            "PutPedidoNotFound", "PUT", "/datasnap/rest/TTIntegracao/Pedido", "", 500,
            R"({"error":"TTIntegracao.acceptPedido method not found in the server method list"})"},
        // Look-up.
        CallRow{"UnknownClass", "GET", "/datasnap/rest/TNada/Echo", "", 500,
                R"({"error":"TNada.Echo method not found in the server method list"})"},
        CallRow{"UnknownMethod", "GET", "/datasnap/rest/TEcho/Nada", "", 500,
                R"({"error":"TEcho.Nada method not found in the server method list"})"},
        CallRow{"ClassAndMethodNamesIgnoreCase", "GET", "/datasnap/rest/techo/ECHO/x", "", 200,
                R"({"result":["x"]})"},
        CallRow{"PrefixedNameIgnoresCase", "POST", "/datasnap/rest/TEcho/eCHO", "[1]", 200,
                R"({"result":[[1]]})"},
        CallRow{"ClassOnlyIsBadFormat", "GET", "/datasnap/rest/TEcho", "", 500, kBadFormat},
        CallRow{"NoClassIsBadFormat", "GET", "/datasnap/rest/", "", 500, kBadFormat},
        CallRow{"BrokenEscapeIsBadFormat", "GET", "/datasnap/rest/TEcho/Echo/%4", "", 500,
                kBadFormat},
        // Arguments.
        CallRow{"SegmentPercentDecoded", "GET", "/datasnap/rest/TEcho/Echo/S%C3%A3o%20Paulo", "",
                200, R"({"result":["São Paulo"]})"},
        CallRow{"NullSegment", "GET", "/datasnap/rest/TEcho/Echo/null", "", 200,
                R"({"result":[null]})"},
        CallRow{"PostBodyNotJson", "POST", "/datasnap/rest/TEcho/Echo", "pedido=1", 500, kBadJson},
        CallRow{"TooManySegments", "GET", "/datasnap/rest/TEcho/Echo/a/b", "", 500, kTooMany},
        CallRow{"BodyAfterSegment", "GET", "/datasnap/rest/TEcho/Pair/x", R"({"k":"v"})", 200,
                R"({"result":[["x",{"k":"v"}]]})"},
        CallRow{"ParametersArray", "GET", "/datasnap/rest/TEcho/Pair", R"({"_parameters":[1,"y"]})",
                200, R"({"result":[[1,"y"]]})"},
        CallRow{"MissingIsNull", "GET", "/datasnap/rest/TEcho/Pair/x", "", 200,
                R"({"result":[["x",null]]})"},
        CallRow{"NoParameters", "GET", "/datasnap/rest/TEcho/None", "", 200,
                R"({"result":[null]})"},
        // Operation errors reach the caller unchanged.
        CallRow{"OperationErrorText", "GET", "/datasnap/rest/TEcho/Fail", "", 500,
                R"({"error":"Cliente não encontrado!"})"},
        CallRow{"InvalidUtf8Replaced", "GET", "/datasnap/rest/TEcho/Echo/a%FF", "", 200,
                "{\"result\":[\"a\xEF\xBF\xBD\"]}"}),
    [](const auto& p) { return std::string(p.param.name); });

// Matching looks at the context and not at what follows: x/y names no registered class and still
// matches, while "/data", a mere beginning of the context, does not.
TEST_F(RestFixture, OnlyDatasnapPathsMatchAndOtherContextsAre404) {
  EXPECT_FALSE(dispatcher_->matches(makeRequest("GET", "/")));
  EXPECT_FALSE(dispatcher_->matches(makeRequest("GET", "/js/serverfunctions.js")));
  EXPECT_FALSE(dispatcher_->matches(makeRequest("GET", "/data")));
  EXPECT_TRUE(dispatcher_->matches(makeRequest("GET", "/datasnap/rest/x/y")));
  // Routed paths compare exactly, like the web actions' paths.
  EXPECT_FALSE(dispatcher_->matches(makeRequest("GET", "/DATASNAP/rest/x/y")));
  EXPECT_FALSE(dispatcher_->matches(makeRequest("GET", "/DataSnap/rest/x/y")));
  // send itself expects the path to match, so this request is claimed by the dispatcher and
  // refused only while being handled.
  const http::Response res = send("GET", "/datasnap/cache/x");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.headers.get("Pragma"), "");
  // The refusal comes without a session being kept, so probing wrong contexts cannot fill the
  // session table.
  EXPECT_EQ(sessions_->count(), 0u);
}

// The sends pass no session id, so each one runs in a new session. Count returns the instance's
// own counter, which makes a reused instance visible as a 2.
TEST_F(RestFixture, LifeCyclesDecideWhichInstanceServes) {
  // Invocation: a fresh instance each call, released after it.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(send("GET", "/datasnap/rest/TPerCall/Count").body, R"({"result":[1]})");
  // Exactly two also shows that the TShared instance was not made when the server started; it
  // appears with its first call.
  EXPECT_EQ(probe_.created, 2);
  // Read right after the sends return, so an instance has to be gone by the time its call is
  // answered.
  EXPECT_EQ(probe_.destroyed, 2);
  // Server: one instance for every session.
  EXPECT_EQ(send("GET", "/datasnap/rest/TShared/Count").body, R"({"result":[1]})");
  // A 2 from a different session proves that the counter belongs to the server and not to the
  // session.
  EXPECT_EQ(send("GET", "/datasnap/rest/TShared/Count").body, R"({"result":[2]})");
  // The two instances made per call plus the single shared one.
  EXPECT_EQ(probe_.created, 3);
}

}  // namespace
}  // namespace trelvo::rest::test
