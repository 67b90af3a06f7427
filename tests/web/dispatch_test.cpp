// Dispatch order of TWebModule1: actions, REST transport, static files,
// default action; and who counts as a local caller.

#include <gtest/gtest.h>

#include "web_fixture.h"

namespace trelvo::web::testing {
namespace {

// Page bodies are compared as whole strings, so this must match the module's markup to the last
// quote and space.
constexpr const char* kInvokerLink =
    "<div><a href=\"/ServerFunctionInvoker\" target=\"_blank\">Server Functions</a></div>";

struct RouteCase {
  const char* name;
  const char* method;
  const char* target;
  int status;
  const char* bodyOrLocation;  // page body for 200, Location for 302
};

// Two files that really exist: one has an extension in the type table and one does not. A redirect
// for /data.txt therefore comes from its type and not from a missing file.
class RouteTest : public WebModuleTest, public ::testing::WithParamInterface<RouteCase> {
 protected:
  void SetUp() override {
    writeFile(root() / "data.txt", "plain text");
    writeFile(root() / "style.css", "body{}");
  }
};

TEST_P(RouteTest, AnswersFromTheRightPlace) {
  const RouteCase& c = GetParam();
  // No remote address is given, so the rows that expect the invoker page or its link rely on
  // makeRequest's default being a local caller.
  const auto res = send(makeRequest(c.method, c.target));
  EXPECT_EQ(res.status, c.status);
  // Only a 302 row is judged by its Location. Every other status, the 404 row included, compares
  // the complete body.
  if (c.status == 302) {
    EXPECT_EQ(res.headers.get("Location"), c.bodyOrLocation);
  } else {
    EXPECT_EQ(res.body, c.bodyOrLocation);
  }
}

// The rows below keep only c_str() pointers into this string, so it has to live until the program
// ends and must not be modified.
const std::string kReversePage = std::string("<p>reverse ") + kInvokerLink + "</p>";

// Near misses show which stage answers. /DataSnap/rest misses the prefix and falls through to the
// default redirect, while /datasnap/REST already belongs to the transport and gets its JSON 404.
// Past that point class and method names match in any letter case, so techo/ECHO still returns x.
INSTANTIATE_TEST_SUITE_P(
    Web, RouteTest,
    ::testing::Values(
        RouteCase{"RootIsTheReverseStringPage", "GET", "/", 200, kReversePage.c_str()},
        RouteCase{"RootWithQuery", "GET", "/?x=1", 200, kReversePage.c_str()},
        RouteCase{"EmptyPathIsTheReverseStringPage", "GET", "", 200, kReversePage.c_str()},
        RouteCase{"ReverseStringAction", "GET", "/ReverseString", 200, kReversePage.c_str()},
        RouteCase{"ReverseStringActionAnyVerb", "POST", "/ReverseString", 200,
                  kReversePage.c_str()},
        RouteCase{"InvokerActionForLocalCaller", "GET", "/ServerFunctionInvoker", 200,
                  "<p>invoker TTIntegracao</p>"},
        RouteCase{"UnknownPathRedirectsToRoot", "GET", "/nowhere", 302, "/"},
        RouteCase{"FileOutsideTypeTableRedirects", "GET", "/data.txt", 302, "/"},
        RouteCase{"StaticFileServed", "GET", "/style.css", 200, "body{}"},
        RouteCase{"StaticFileOnlyForGetAndHead", "POST", "/style.css", 302, "/"},
        RouteCase{"ActionPathsAreExact", "GET", "/ReverseString/x", 302, "/"},
        // Every routed path compares exactly, letter case included.
        RouteCase{"ActionPathLetterCase", "GET", "/reversestring", 302, "/"},
        RouteCase{"InvokerPathLetterCase", "GET", "/serverfunctioninvoker", 302, "/"},
        RouteCase{"RestPrefixLetterCase", "GET", "/DataSnap/rest/TEcho/Echo/x", 302, "/"},
        RouteCase{"RestContextLetterCase", "GET", "/datasnap/REST/TEcho/Echo/x", 404,
                  R"({"error":"Resource not found"})"},
        RouteCase{"RestNamesIgnoreLetterCase", "GET", "/datasnap/rest/techo/ECHO/x", 200,
                  R"({"result":["x"]})"}),
    CaseName());

// The expected verdict has to follow from the remote address alone, whatever a header says.
struct CallerCase {
  const char* name;
  const char* remote;
  const char* headerName;  // a forwarding header the caller adds, or nullptr
  const char* headerValue;
  bool local;
};

class CallerTest : public WebModuleTest, public ::testing::WithParamInterface<CallerCase> {
 protected:
  http::Request request(const std::string& target) {
    const CallerCase& c = GetParam();
    auto req = makeRequest("GET", target, c.remote);
    // Rows without a forwarding header carry nullptr in both fields, so the header is set only
    // when it has a name.
    if (c.headerName) req.headers.set(c.headerName, c.headerValue);
    return req;
  }
};

// A remote caller is not told that the page exists: the action declines and the request ends in
// the same redirect as an unknown path.
TEST_P(CallerTest, InvokerActionOnlyForLocalCallers) {
  const auto res = send(request("/ServerFunctionInvoker"));
  if (GetParam().local) {
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "<p>invoker TTIntegracao</p>");
  } else {
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(res.headers.get("Location"), "/");
  }
}

TEST_P(CallerTest, InvokerLinkOnlyForLocalCallers) {
  const auto res = send(request("/"));
  ASSERT_EQ(res.status, 200);
  // The page is served to both kinds of caller. For a remote one the tag expands to nothing, which
  // leaves the blank after "reverse" in place.
  EXPECT_EQ(res.body, GetParam().local ? kReversePage : "<p>reverse </p>");
}

INSTANTIATE_TEST_SUITE_P(
    Web, CallerTest,
    ::testing::Values(
        CallerCase{"Ipv4Loopback", "127.0.0.1", nullptr, nullptr, true},
        CallerCase{"Ipv6LoopbackShort", "::1", nullptr, nullptr, true},
        CallerCase{"Ipv6LoopbackLong", "0:0:0:0:0:0:0:1", nullptr, nullptr, true},
        CallerCase{"OtherMachine", "192.168.0.10", nullptr, nullptr, false},
        CallerCase{"OtherLoopbackAddress", "127.0.0.2", nullptr, nullptr, false},
        CallerCase{"EmptyAddress", "", nullptr, nullptr, false},
        CallerCase{"XForwardedForIgnored", "203.0.113.5", "X-Forwarded-For", "127.0.0.1", false},
        CallerCase{"ForwardedForIgnored", "203.0.113.5", "Forwarded", "for=127.0.0.1", false},
        CallerCase{"PlainForwardedForIgnored", "203.0.113.5", "Forwarded-For", "::1", false},
        CallerCase{"RealIpIgnored", "203.0.113.5", "X-Real-IP", "127.0.0.1", false}),
    CaseName());

TEST_F(WebModuleTest, InvokerStateIsSetAgainForEveryRequest) {
  EXPECT_EQ(get("/ServerFunctionInvoker", "127.0.0.1").status, 200);
  EXPECT_EQ(get("/ServerFunctionInvoker", "10.0.0.1").status, 302);
  EXPECT_EQ(get("/ServerFunctionInvoker", "::1").status, 200);
}

TEST_F(WebModuleTest, MissingTemplateIsAServerError) {
  // With its template gone the page cannot be produced. That must end as a 500 and not fall
  // through to the default action, which would redirect "/" to itself.
  fs::remove(root() / "templates/reversestring.html");
  const auto res = get("/");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body.find(root().string()), std::string::npos)
      << "the answer must not reveal the folder";
  EXPECT_EQ(get("/ServerFunctionInvoker").status, 200) << "the other page is unaffected";
}

TEST_F(WebModuleTest, PagesAreHtml) {
  EXPECT_EQ(get("/").headers.get("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(WebModuleTest, DatasnapPathsGoToTheRestTransport) {
  // Files that would match must not win over the transport.
  writeFile(root() / "datasnap/rest/TEcho/Echo/abc.js", "file");
  const auto res = get("/datasnap/rest/TEcho/Echo/abc.js");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"result":["abc.js"]})");
  EXPECT_NE(res.headers.get("Pragma").find("dssession="), std::string::npos);
}

TEST_F(WebModuleTest, RestErrorsAreNotRedirected) {
  // DELETE selects the "cancel" form of the name, so the lookup is for cancelEcho. The failure
  // must reach the caller as the transport's own error and not become a 302.
  const auto res = send(makeRequest("DELETE", "/datasnap/rest/TEcho/Echo"));
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.body.find("TEcho.cancelEcho"), std::string::npos);
}

TEST_F(WebModuleTest, RestPostWithJsonBody) {
  auto req = makeRequest("POST", "/datasnap/rest/TEcho/Echo");
  // The JSON object in the body becomes the method's argument and comes back as the single element
  // of the result array.
  req.body = R"({"a":"1"})";
  const auto res = send(req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"result":[{"a":"1"}]})");
}

}  // namespace
}  // namespace trelvo::web::testing
