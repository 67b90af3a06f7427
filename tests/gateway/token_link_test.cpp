// Token endpoint, bearer checking and payment-link maintenance.
#include "gateway_fixture.h"

namespace trelvo::testing {
namespace {

using Json = nlohmann::ordered_json;

// goodId and goodSecret count only when basic is true; the row without authorization sets both and
// sends neither.
struct TokenCase {
  const char* name;
  const char* contentType;
  const char* body;
  bool goodId;
  bool goodSecret;
  bool basic;
  long status;
};

// GatewayTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TokenTest : public GatewayTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTest, AnswersByCredentialsAndGrant) {
  const TokenCase& c = GetParam();
  const auto& o = sandbox_->options();
  CurlRequest req{"POST",
                  url("api/public/v2/token"),
                  c.body,
                  {std::string("Content-Type: ") + c.contentType},
                  ""};
  if (c.basic) {
    // The wrong secret is the right one with a letter added, so a comparison of the beginning
    // alone would be caught.
    req.userPassword = (c.goodId ? o.clientId : "someone") + ":" +
                       (c.goodSecret ? o.clientSecret : o.clientSecret + "x");
  }
  const auto r = perform(req);
  // Stops at a transport error, since there would be no JSON body to parse after it.
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, c.status);
  const Json body = r.json();
  if (c.status == 200) {
    EXPECT_FALSE(body.at("access_token").get<std::string>().empty());
    EXPECT_EQ(body.at("token_type"), "bearer");
    EXPECT_EQ(body.at("expires_in"), 1199);
  } else {
    EXPECT_FALSE(body.contains("access_token"));
    // No refusal may echo the secret. The wrong secret contains the right one, so repeating what
    // was sent would fail here too.
    EXPECT_EQ(body.dump().find(o.clientSecret), std::string::npos);
  }
}

// Bad or absent credentials give 401, while good credentials with an unsupported grant give 400.
// An empty JSON object is enough to get a token.
const TokenCase kTokenCases[] = {
    {"JsonEmptyObject", "application/json", "{}", true, true, true, 200},
    {"FormClientCredentials", "application/x-www-form-urlencoded", "grant_type=client_credentials",
     true, true, true, 200},
    {"WrongSecret", "application/json", "{}", true, false, true, 401},
    {"WrongClientId", "application/json", "{}", false, true, true, 401},
    {"NoAuthorization", "application/json", "{}", true, true, false, 401},
    {"OtherGrant", "application/x-www-form-urlencoded", "grant_type=password", true, true, true,
     400},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Gateway, TokenTest, ::testing::ValuesIn(kTokenCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(GatewayTest, BearerIsRequiredAndRevocable) {
  const std::string links = url("api/public/v1/products/");
  // The first header merely fills the place of a missing authorization; the second has the right
  // form but an unknown token.
  for (const char* header : {"Accept: */*", "Authorization: Bearer nope"}) {
    const auto r = perform({"POST", links, "{}", {header}, ""});
    EXPECT_EQ(r.status, 401) << header;
    EXPECT_TRUE(r.json().contains("message"));
  }
  const Json link = createLink();
  sandbox_->revokeTokens();
  // The path names a link that was just created, so the refusal comes from the token and not from
  // an unknown id.
  EXPECT_EQ(call("GET", "api/public/v1/products/" + link["id"].get<std::string>()).status, 401);
}

TEST_F(GatewayTest, LinkIsCreatedReadUpdatedAndDeleted) {
  // Member names in any case, numbers as digit strings.
  const Json link = createLink("990", Json{{"EXPIRATIONDATE", "2099-12-31 10:00:00"}});
  const std::string id = link.at("id").get<std::string>();
  // The price went out as the string "990" and comes back as a number.
  EXPECT_EQ(link.at("price"), 990);
  EXPECT_EQ(link.at("weight"), 500);
  EXPECT_EQ(link.at("type"), "Asset");
  EXPECT_EQ(link.at("softDescriptor"), "Pedido47");
  EXPECT_EQ(link.at("showDescription"), true);
  EXPECT_EQ(link.at("shipping").at("type"), "Free");
  // The date was sent with a space before the time and is returned with a T.
  EXPECT_EQ(link.at("expirationDate"), "2099-12-31T10:00:00");
  EXPECT_EQ(link.at("shortUrl"), sandbox_->baseUrl() + "pay/" + id);
  EXPECT_EQ(id.size(), 36U);

  const std::string path = "api/public/v1/products/" + id;
  // These three members are enough for a link. It gets its own id, and the read that follows must
  // still find the first link's name, not "x".
  const Json minimal{{"type", "Asset"}, {"name", "x"}, {"price", 1}};
  auto r = call("POST", "api/public/v1/products", minimal.dump());
  EXPECT_EQ(r.status, 201) << "creation without the trailing slash";
  r = call("GET", path);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json().at("name"), "Pedido (47)");

  // Mixes letter case and a digit string again, this time for an update, and leaves out the
  // description to see that it survives.
  const Json update{{"Type", "Asset"}, {"name", "Pedido (47)"}, {"price", 1250}, {"weight", "600"}};
  r = call("PUT", path, update.dump());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json().at("price"), 1250);
  EXPECT_EQ(r.json().at("description"), "Queijo|Presunto") << "members not sent are kept";

  r = call("DELETE", path);
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
  // After deletion the payments path must answer like the link itself.
  for (const std::string& p : {path, path + "/payments"}) {
    r = call("GET", p);
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_TRUE(r.body.empty()) << p;
  }
}

TEST_F(GatewayTest, InvalidLinkBodiesAreRefused) {
  const Json base{{"type", "Asset"}, {"name", "Pedido (1)"}, {"price", 5}};
  // Copies the valid base and replaces or adds one member, so each body built this way has a
  // single reason to be refused.
  const auto with = [&base](const char* name, const Json& value) {
    Json b = base;
    b[name] = value;
    return b.dump();
  };
  // The first three rows are no JSON, JSON that is not an object, and an object without a type.
  // The others each spoil one member, such as a name of 129 characters or a date written day
  // first.
  for (const std::string& body :
       {std::string("not json"), std::string("[]"), Json{{"name", "x"}, {"price", 1}}.dump(),
        with("price", "12a"), with("price", "00"), with("price", -5),
        with("softDescriptor", "12345678901234"), with("name", std::string(129, 'n')),
        with("type", "Gift"), with("shipping", Json{{"type", "Drone"}}),
        with("maxNumberOfInstallments", 13), with("expirationDate", "31/12/2099")}) {
    const auto r = call("POST", "api/public/v1/products/", body);
    EXPECT_EQ(r.status, 400) << body;
    // The message is the same for unparsable text and for a bad member, so it does not tell which
    // rule was broken.
    EXPECT_EQ(r.json().at("message"), "The request is invalid.") << body;
  }
}

}  // namespace
}  // namespace trelvo::testing
