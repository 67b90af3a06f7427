// Page production: the <#tag> syntax and every tag of the module's handler.

#include "web/page_producer.h"

#include <gtest/gtest.h>

#include "common/regional.h"
#include "web_fixture.h"

namespace trelvo::web::testing {
namespace {

struct ExpandCase {
  const char* name;
  const char* text;
  const char* expected;
};

class ExpandTagsTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTagsTest, ReplacesTags) {
  // Stands in for the module's tag handler. It receives the bare name, so <#a p=1 q="2"> has to
  // arrive as "a" or the comparison below would miss it.
  const auto handler = [](std::string_view tag) -> std::string {
    if (tag == "a") return "A";
    if (tag == "b") return "<b>";
    // Unknown and empty names give an empty string, so the tag disappears without a trace:
    // x<#zzz>y becomes xy.
    return {};
  };
  EXPECT_EQ(expandTags(GetParam().text, handler), GetParam().expected);
}

// A tag starts only where '#' directly follows '<', which is why <b> and <!-- c --> pass through
// unchanged. A tag that never reaches its '>' is kept as text, so "x<#a" comes out whole instead
// of being cut at the x.
INSTANTIATE_TEST_SUITE_P(
    Web, ExpandTagsTest,
    ::testing::Values(ExpandCase{"NoTags", "plain <b> text", "plain <b> text"},
                      ExpandCase{"OneTag", "x<#a>y", "xAy"},
                      ExpandCase{"AdjacentTags", "<#a><#b><#a>", "A<b>A"},
                      ExpandCase{"UnknownTagBecomesNothing", "x<#zzz>y", "xy"},
                      ExpandCase{"ParametersAfterTheName", "<#a p=1 q=\"2\">", "A"},
                      ExpandCase{"ReplacementIsNotExpandedAgain", "<#b>#a>", "<b>#a>"},
                      ExpandCase{"UnclosedTagStaysAsText", "x<#a", "x<#a"},
                      ExpandCase{"EmptyTagName", "x<#>y", "xy"},
                      ExpandCase{"HtmlCommentsUntouched", "<!-- c --><#a>", "<!-- c -->A"}),
    CaseName());

struct TagCase {
  const char* name;
  const char* tag;
  const char* remote;
  const char* expected;
};

// Runs each tag through a complete request for "/", so the caller's address, port and headers
// reach the handler as they would on the server.
class TagTest : public WebModuleTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(TagTest, ReplacesTag) {
  // The template is replaced before the request is sent. The brackets make an empty expansion
  // visible: it must give exactly "[]", which an empty or failed page would not.
  writeFile(root() / "templates/reversestring.html", std::string("[") + GetParam().tag + "]");
  auto req = makeRequest("GET", "/", GetParam().remote);
  req.localPort = 8123;
  // The host tag returns this value as it stands, port included, while the port tag yields the
  // number alone.
  req.headers.set("Host", "server.example:8123");
  const auto res = send(req);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, std::string("[") + GetParam().expected + "]");
}

// The link goes into the page as markup, unlike the host text, which is escaped.
constexpr const char* kLink =
    "<div><a href=\"/ServerFunctionInvoker\" target=\"_blank\">Server Functions</a></div>";

// The invoker tag appears with a local and with a remote address, since only the caller decides
// whether it expands. The row with three tags in mixed case also shows that each is replaced
// separately and the slashes between them survive.
INSTANTIATE_TEST_SUITE_P(
    Web, TagTest,
    ::testing::Values(
        TagCase{"UrlPathIsEmpty", "<#urlpath>", "127.0.0.1", ""},
        TagCase{"Port", "<#port>", "127.0.0.1", "8123"},
        TagCase{"Host", "<#host>", "127.0.0.1", "server.example:8123"},
        TagCase{"ClassName", "<#classname>", "127.0.0.1", "TTIntegracao"},
        TagCase{"LoginRequired", "<#loginrequired>", "127.0.0.1", "false"},
        TagCase{"ServerFunctionsJs", "<#serverfunctionsjs>", "127.0.0.1", "/js/serverfunctions.js"},
        TagCase{"InvokerForLocalCaller", "<#serverfunctioninvoker>", "::1", kLink},
        TagCase{"NoInvokerForRemoteCaller", "<#serverfunctioninvoker>", "10.1.1.1", ""},
        TagCase{"NamesIgnoreCase", "<#ClassName>/<#PORT>/<#ServerFunctionInvoker>", "127.0.0.1",
                "TTIntegracao/8123/<div><a href=\"/ServerFunctionInvoker\" target=\"_blank\">"
                "Server Functions</a></div>"},
        TagCase{"UnknownTagIsEmpty", "<#nothing>", "127.0.0.1", ""}),
    CaseName());

TEST_F(WebModuleTest, HostTagCannotInjectMarkup) {
  writeFile(root() / "templates/reversestring.html", "<#host>");
  auto req = makeRequest("GET", "/");
  // The client chooses this header, so its text must be escaped before it enters the page. The
  // quote would otherwise close an attribute and the angle brackets would open an element.
  req.headers.set("Host", "x\"><script>alert(1)</script>");
  EXPECT_EQ(send(req).body, "x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;");
}

TEST_F(WebModuleTest, ServerTimeInRegionalFormat) {
  writeFile(root() / "templates/reversestring.html", "<#servertime>");
  // Expected and actual text go through the same regional settings, so the test holds whatever
  // date format is configured.
  const auto& regional = common::regional();
  const std::string before = regional.dateTimeToText(common::localNow());
  const std::string text = get("/").body;
  const std::string after = regional.dateTimeToText(common::localNow());
  // The clock may tick between the three readings.
  EXPECT_TRUE(text == before || text == after) << text;
  // If the format produced nothing, all three readings would be equal and empty, and the check
  // above would pass.
  EXPECT_FALSE(text.empty());
}

TEST(PageProducer, MissingTemplateThrows) {
  TempFolder folder;
  // Creating the producer must succeed although the file is absent; the error is due only when
  // content() is called. A throw here would be outside EXPECT_THROW and fail the test.
  const PageProducer producer(folder.path(), "templates/none.html");
  EXPECT_THROW(producer.content([](std::string_view) { return std::string(); }), TemplateError);
}

// The templates the server ships: every tag filled, the invoker page wired
// to the proxy and the client script.
class ShippedTemplatesTest : public WebModuleTest {
 protected:
  void SetUp() override {
    const fs::path source = fs::path(TRELVO_SOURCE_DIR) / "web";
    // The skip also returns from SetUp, so nothing is copied and the test body does not run.
    if (!fs::exists(source / "templates/reversestring.html"))
      GTEST_SKIP() << "web sources not found at " << source;
    // The shipped pages have to replace templates of the same name already in the test root, and
    // without overwrite_existing the copy would throw.
    fs::copy(source / "templates", root() / "templates",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
};

TEST_F(ShippedTemplatesTest, LandingPageShowsInvokerLinkOnlyLocally) {
  const auto local = get("/", "127.0.0.1");
  ASSERT_EQ(local.status, 200);
  EXPECT_NE(local.body.find(kLink), std::string::npos);
  EXPECT_NE(local.body.find("TTIntegracao"), std::string::npos);
  // The opening of a tag left anywhere in the page means that it was not expanded.
  EXPECT_EQ(local.body.find("<#"), std::string::npos);
  const auto remote = get("/", "192.0.2.7");
  ASSERT_EQ(remote.status, 200);
  // Searches for the bare path part and not the full link, so a link written in another way would
  // be noticed too.
  EXPECT_EQ(remote.body.find("ServerFunctionInvoker"), std::string::npos);
}

TEST_F(ShippedTemplatesTest, InvokerPageLoadsProxyAndClient) {
  const auto res = get("/ServerFunctionInvoker");
  ASSERT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("<script src=\"/js/serverfunctions.js\">"), std::string::npos);
  EXPECT_NE(res.body.find("<script src=\"/js/dsrest.js\">"), std::string::npos);
  EXPECT_EQ(res.body.find("<#"), std::string::npos);
  // The parenthesis ties each match to an operation written with its argument list, not to a mere
  // mention of the name.
  for (const char* op : {"PreCadastro(", "updatePreCadastro(", "Pedido(", "updatePedido("}) {
    EXPECT_NE(res.body.find(op), std::string::npos) << op;
  }
}

}  // namespace
}  // namespace trelvo::web::testing
