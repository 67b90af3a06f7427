// The rules of one call without the transport around them: verb prefixes,
// path shapes and argument binding.

#include "rest/rest_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_body.h"

namespace trelvo::rest {
namespace {

// Drives the parsing and binding functions directly, with no server, session or dispatcher. The
// cases follow a call's own path: the verb gives a name prefix and a success status, the path
// splits into class, method and text arguments, and bindArguments fills the method's parameters
// from those segments and then from the body. The last group covers the JSON reader that binding
// relies on for the body: its depth limit, number spelling, member order and refusals. The tests
// share no state, so they can run in any order.
TEST(VerbRule, PrefixesAndSuccessStatusPerVerb) {
  struct Row {
    const char* verb;
    const char* prefix;
    int status;
  };
  for (const Row& row : {Row{"GET", "", 200}, Row{"POST", "update", 200}, Row{"PUT", "accept", 201},
                         Row{"DELETE", "cancel", 200}}) {
    const auto rule = verbRule(row.verb);
    ASSERT_TRUE(rule) << row.verb;
    EXPECT_EQ(rule->prefix, row.prefix) << row.verb;
    EXPECT_EQ(rule->successStatus, row.status) << row.verb;
  }
  // Verbs match by exact case, so "get" has no rule although "GET" does.
  for (const char* verb : {"PATCH", "HEAD", "OPTIONS", "get", ""})
    EXPECT_FALSE(verbRule(verb)) << verb;
}

// One path and its expected split. The class, method and args fields count only when shape is
// Call; other rows fill them with empty values.
struct PathRow {
  const char* name;
  const char* path;
  PathShape shape;
  const char* className;
  const char* methodName;
  std::vector<std::string> args;
};

class CallPathTest : public ::testing::TestWithParam<PathRow> {};

TEST_P(CallPathTest, SplitsClassMethodAndArguments) {
  const PathRow& row = GetParam();
  const CallPath call = parseCallPath(row.path);
  EXPECT_EQ(call.shape, row.shape);
  if (row.shape != PathShape::Call) return;
  EXPECT_EQ(call.className, row.className);
  EXPECT_EQ(call.methodName, row.methodName);
  EXPECT_EQ(std::vector<std::string>(call.args.begin(), call.args.end()), row.args);
}

// Only one trailing slash is shown to be dropped; an inner empty segment counts, so C/m//x gives
// the arguments "" and "x". Splitting comes before decoding: a%2Fb stays one argument, "a/b", and
// a plus sign is not turned into a space. "/datasnap" alone is NotRest, while "/datasnap/rest" is
// already a REST path and merely TooShort.
INSTANTIATE_TEST_SUITE_P(
    Paths, CallPathTest,
    ::testing::Values(
        PathRow{"ClassAndMethod",
                "/datasnap/rest/TTIntegracao/Pedido",
                PathShape::Call,
                "TTIntegracao",
                "Pedido",
                {}},
        PathRow{"OneArgument",
                "/datasnap/rest/TTIntegracao/Pedido/15",
                PathShape::Call,
                "TTIntegracao",
                "Pedido",
                {"15"}},
        PathRow{"TrailingSlashIgnored",
                "/datasnap/rest/TTIntegracao/Pedido/",
                PathShape::Call,
                "TTIntegracao",
                "Pedido",
                {}},
        PathRow{"EmptyInnerSegmentIsEmptyArgument",
                "/datasnap/rest/C/m//x",
                PathShape::Call,
                "C",
                "m",
                {"", "x"}},
        PathRow{"SegmentsPercentDecoded",
                "/datasnap/rest/C/m/S%C3%A3o%20Paulo/a%2Fb/1+2",
                PathShape::Call,
                "C",
                "m",
                {"S\xC3\xA3o Paulo", "a/b", "1+2"}},
        PathRow{"DispatchContextIsExact", "/DataSnap/rest/C/m", PathShape::NotRest, "", "", {}},
        PathRow{"RestContextIsExact", "/datasnap/REST/C/m", PathShape::NotRest, "", "", {}},
        PathRow{"OnlyContexts", "/datasnap/rest", PathShape::TooShort, "", "", {}},
        PathRow{"OnlyContextsSlash", "/datasnap/rest/", PathShape::TooShort, "", "", {}},
        PathRow{"ClassOnly", "/datasnap/rest/TTIntegracao", PathShape::TooShort, "", "", {}},
        PathRow{"BrokenEscape", "/datasnap/rest/C/m/%zz", PathShape::Malformed, "", "", {}},
        PathRow{"OtherContext", "/datasnap/cache/C/m", PathShape::NotRest, "", "", {}},
        PathRow{"DispatchContextOnly", "/datasnap", PathShape::NotRest, "", "", {}},
        PathRow{"LongerFirstSegment", "/datasnapx/rest/C/m", PathShape::NotRest, "", "", {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CallTexts, FillTheirPlaceholders) {
  EXPECT_EQ(methodNotFoundText("TTIntegracao", "cancelPedido"),
            "TTIntegracao.cancelPedido method not found in the server method list");
  // The first number is how many parameters the method has, the second how many arguments the call
  // supplied.
  EXPECT_EQ(tooManyParametersText("Pedido", 1, 3),
            "Server method Pedido consumed only 1 input parameters out of 3. Either call with more "
            "parameters or "
            "change method definition.");
}

// Operation with two parameters, the shape used by every binding row.
ServerMethod twoParams() {
  ServerMethod m;
  m.name = "Pair";
  // The kinds differ, yet binding converts nothing in these rows: the segment 7 reaches the
  // JsonValue parameter as the string "7", and the body [1,2] reaches the Text parameter as an
  // array.
  m.params = {{"a", ParamKind::Text}, {"b", ParamKind::JsonValue}};
  return m;
}

// One binding case. A null expectedArgs marks a row that must fail with expectedError; otherwise
// the array always has two entries, one for each parameter of twoParams.
struct BindRow {
  const char* name;
  std::vector<std::string> segments;
  const char* body;
  const char* expectedArgs;  // JSON array of the bound arguments, or nullptr on error
  const char* expectedError;
};

class BindArgumentsTest : public ::testing::TestWithParam<BindRow> {};

TEST_P(BindArgumentsTest, BindsInOrder) {
  const BindRow& row = GetParam();
  std::vector<Json> args;
  std::string error;
  const bool ok = bindArguments(twoParams(), row.segments, row.body, args, error);
  if (row.expectedArgs == nullptr) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, row.expectedError);
    return;
  }
  ASSERT_TRUE(ok) << error;
  // Comparing the dumped texts keeps a string "7" apart from a number 7 and also checks the order
  // of object members.
  EXPECT_EQ(Json(args).dump(), Json::parse(row.expectedArgs).dump());
}

// Two is the parameter count of twoParams. Three is reached either by segments a, b and c, or by
// one segment plus two entries in _parameters.
const char* const kTooMany3 =
    "Server method Pair consumed only 2 input parameters out of 3. Either call with more "
    "parameters or change "
    "method definition.";

// Segments go first and the body fills what is left; when no parameter is left the body is not
// even parsed, so "not json" passes. A _parameters array spreads over the remaining parameters
// only if it is the object's sole member; otherwise the whole object is one argument. An empty
// body means no argument, but one of blanks is an error.
INSTANTIATE_TEST_SUITE_P(
    Bindings, BindArgumentsTest,
    ::testing::Values(
        BindRow{"SegmentsFillInOrder", {"x", "7"}, "", R"(["x","7"])", ""},
        BindRow{"NullSegmentIsNull", {"null", "NULL"}, "", R"([null,"NULL"])", ""},
        BindRow{"MissingArgumentsAreNull", {}, "", "[null,null]", ""},
        BindRow{"OneMissingIsNull", {"x"}, "", R"(["x",null])", ""},
        BindRow{"BodyFillsNextArgument", {"x"}, R"({"id":1})", R"(["x",{"id":1}])", ""},
        BindRow{"BodyWithoutSegmentsFillsFirst", {}, R"([1,2])", R"([[1,2],null])", ""},
        BindRow{"ParametersArraySpreads",
                {},
                R"({"_parameters":["a",{"k":true}]})",
                R"(["a",{"k":true}])",
                ""},
        BindRow{"ParametersAfterSegment", {"x"}, R"({"_parameters":[5]})", R"(["x",5])", ""},
        BindRow{"ParametersShortLeavesNull", {}, R"({"_parameters":["a"]})", R"(["a",null])", ""},
        BindRow{"ParametersWithOtherMemberIsPlainBody",
                {},
                R"({"_parameters":[1],"x":2})",
                R"([{"_parameters":[1],"x":2},null])",
                ""},
        BindRow{"ParametersNotArrayIsPlainBody",
                {},
                R"({"_parameters":1})",
                R"([{"_parameters":1},null])",
                ""},
        BindRow{"BodyUnreadWhenSegmentsFillAll", {"a", "b"}, "not json", R"(["a","b"])", ""},
        BindRow{"NullBodyIsNull", {"x"}, "null", R"(["x",null])", ""},
        BindRow{"TooManySegments", {"a", "b", "c"}, "", nullptr, kTooMany3},
        BindRow{"TooManyInParameters", {"a"}, R"({"_parameters":[1,2]})", nullptr, kTooMany3},
        BindRow{
            "BodyNotJson", {"x"}, "{id:1}", nullptr, "Message content is not a valid JSON value."},
        BindRow{"BodyTrailingGarbage",
                {},
                "{} x",
                nullptr,
                "Message content is not a valid JSON value."},
        BindRow{"BodyOnlyBlanks", {}, "  ", nullptr, "Message content is not a valid JSON value."}),
    [](const auto& p) { return std::string(p.param.name); });

// Builds balanced empty arrays: depth 2 gives [[]].
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BindArguments, BodyNestedDeeperThanTheLimitIsNotJson) {
  std::vector<Json> args;
  std::string error;
  EXPECT_FALSE(bindArguments(twoParams(), {}, nested(common::kMaxJsonDepth + 1), args, error));
  EXPECT_EQ(error, "Message content is not a valid JSON value.");
}

}  // namespace
}  // namespace trelvo::rest
