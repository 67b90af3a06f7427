// Reading JSON from the wire: number literals kept as written, member
// order, the depth limit, and invalid texts refused.

#include "common/json_body.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace trelvo::common {
namespace {

// Checks both directions of the JSON code: parseJsonKeepingLiterals() from text to a value, and
// dumpJson(), appendJson() and appendJsonString() back to text. The parsing tests look at what a
// plain parser would lose or accept, such as the written form of a number or excessive nesting.
// The writing tests run a table of values and take nlohmann's own dump as the reference. The
// helper below builds balanced arrays, so that nested(2) is "[[]]" and depth alone decides whether
// it is accepted.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonBody, NestingUpToTheLimitIsAcceptedAndDeeperRefused) {
  Json v;
  EXPECT_TRUE(parseJsonKeepingLiterals(nested(kMaxJsonDepth), v));
  EXPECT_FALSE(parseJsonKeepingLiterals(nested(kMaxJsonDepth + 1), v));
  // Unclosed brackets are invalid at any depth; what counts here is that the parser returns false
  // instead of using up the stack.
  EXPECT_FALSE(parseJsonKeepingLiterals(std::string(100000, '['), v));
}

TEST(JsonBody, NumberLiteralsReadAsTextAsWritten) {
  Json v;
  ASSERT_TRUE(parseJsonKeepingLiterals(
      R"({"valor":250.50,"qtd":3,"neg":-7,"exp":1E2,"big":123456789012345678901234567890,"s":"250.50","b":false,"n":null,"a":[0.10]})",
      v));
  // A double would give "250.5", losing the zero that was sent.
  EXPECT_EQ(jsonText(v["valor"]), "250.50");
  EXPECT_EQ(jsonText(v["qtd"]), "3");
  // Keeping the literal must not turn the number into a string: its JSON type stays integer.
  EXPECT_TRUE(v["qtd"].is_number_integer());
  EXPECT_EQ(jsonText(v["neg"]), "-7");
  EXPECT_EQ(jsonText(v["exp"]), "1E2");
  // Thirty digits exceed any 64-bit integer, and a double would round them.
  EXPECT_EQ(jsonText(v["big"]), "123456789012345678901234567890");
  EXPECT_EQ(jsonText(v["s"]), "250.50");
  EXPECT_EQ(jsonText(v["b"]), "false");
  EXPECT_EQ(jsonText(v["n"]), "null");
  EXPECT_EQ(jsonText(v["a"][0]), "0.10");
}

TEST(JsonBody, KeepsMemberOrderAndStructure) {
  Json v;
  ASSERT_TRUE(parseJsonKeepingLiterals(R"( {"z":1,"a":{"y":[1,{"k":"v"}],"b":true},"m":[]} )", v));
  EXPECT_EQ(v.dump(), R"({"z":1,"a":{"y":[1,{"k":"v"}],"b":true},"m":[]})");
}

TEST(JsonBody, RepeatedMemberKeepsFirstPlaceAndLastValue) {
  Json v;
  ASSERT_TRUE(parseJsonKeepingLiterals(R"({"a":1,"b":2,"a":{"x":3},"c":4})", v));
  EXPECT_EQ(v.dump(), R"({"a":{"x":3},"b":2,"c":4})");
}

TEST(JsonBody, ManyMembersAllKeptInOrder) {
  std::string text = "{";
  for (int i = 0; i < 20000; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  // The text now holds 20001 members, one of them a repeat far from its first place, so the size
  // stays 20000 and k5 takes the last value.
  text += ",\"k5\":-1}";
  Json v;
  ASSERT_TRUE(parseJsonKeepingLiterals(text, v));
  ASSERT_EQ(v.size(), 20000u);
  EXPECT_EQ(v.begin().key(), "k0");
  EXPECT_EQ(v["k5"], -1);
  EXPECT_EQ(v["k19999"], 19999);
}

TEST(JsonBody, InvalidTextsAreRefused) {
  Json v;
  for (const char* text :
       {"", "{", "[1,]", "{\"a\":}", "01", "'x'", "\"\xff\"", "nul", "[1] [2]"}) {
    // Among the refused texts are a number with a leading zero, a string with a byte that is not
    // UTF-8, and a second value after a complete one.
    EXPECT_FALSE(parseJsonKeepingLiterals(text, v)) << text;
  }
}

TEST(JsonBody, DumpReplacesInvalidUtf8InsteadOfThrowing) {
  // The bytes EF BF BD are U+FFFD, the Unicode replacement character, in UTF-8.
  EXPECT_EQ(dumpJson(Json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

// Answers are written by appendJson: every value must come out as
// nlohmann's own serializer writes it.
struct DumpRow {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  Json value;
};

class DumpTest : public ::testing::TestWithParam<DumpRow> {};

TEST_P(DumpTest, WritesWhatTheSerializerWrites) {
  const Json& value = GetParam().value;
  // The replace handler matters for the rows with invalid UTF-8, where the default one would
  // throw. The other arguments ask for compact output with non-ASCII characters left unescaped.
  const std::string reference = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  EXPECT_EQ(dumpJson(value), reference);
  // Starting from a text that is not empty shows that appendJson() adds to its target and leaves
  // what is there.
  std::string appended = "prefix";
  appendJson(appended, value);
  EXPECT_EQ(appended, "prefix" + reference);
  // The string writer is also checked alone, quotes included, as it can be called without a Json
  // value.
  if (value.is_string()) {
    std::string text;
    appendJsonString(text, value.get<std::string>());
    EXPECT_EQ(text, reference);
  }
}

// The rows cover the integer limits, each length of UTF-8 sequence and the ways one can be
// malformed. "OtherControls" passes its length of 4 because it contains a zero byte, at which a
// plain literal would end.
INSTANTIATE_TEST_SUITE_P(
    Values, DumpTest,
    ::testing::Values(
        DumpRow{"Null", nullptr}, DumpRow{"True", true}, DumpRow{"False", false},
        DumpRow{"Zero", 0}, DumpRow{"Negative", -15},
        DumpRow{"SmallestInteger", std::numeric_limits<std::int64_t>::min()},
        DumpRow{"LargestInteger", std::numeric_limits<std::int64_t>::max()},
        DumpRow{"LargestUnsigned", std::numeric_limits<std::uint64_t>::max()},
        DumpRow{"Fraction", 250.5}, DumpRow{"Exponent", 1e300}, DumpRow{"EmptyString", ""},
        DumpRow{"PlainText", "Pedido 15 gravado"}, DumpRow{"QuoteAndBackslash", "a\"b\\c"},
        DumpRow{"NamedControls", "\b\f\n\r\t"},
        DumpRow{"OtherControls", std::string("\x01\x1f\x00x", 4)}, DumpRow{"Delete", "\x7f"},
        DumpRow{"TwoByteUtf8", "S\xC3\xA3o Paulo"}, DumpRow{"ThreeByteUtf8", "\xE2\x82\xAC 10"},
        DumpRow{"FourByteUtf8", "\xF0\x9F\x98\x80"}, DumpRow{"LastCodePoint", "\xF4\x8F\xBF\xBF"},
        DumpRow{"InvalidByte", "a\xff"}, DumpRow{"LoneContinuation", "\x80x"},
        DumpRow{"Overlong", "\xC0\xAF"}, DumpRow{"OverlongThreeBytes", "\xE0\x80\xAF"},
        DumpRow{"Surrogate", "\xED\xA0\x80"}, DumpRow{"BeyondLastCodePoint", "\xF4\x90\x80\x80"},
        DumpRow{"Truncated", "ab\xE2\x82"}, DumpRow{"InvalidThenEscape", "\xff\"\n"},
        DumpRow{"EmptyArray", Json::array()}, DumpRow{"EmptyObject", Json::object()},
        DumpRow{"Nested",
                Json::parse(R"({"z":1,"a":{"y":[1,{"k":"v\u00e9"}],"b":true,"n":null},"m":[],)"
                            R"("o":{},"q\"k":[-2,"x",false,[[]]],"valor":250.50})")},
        DumpRow{"ArrayOfRecords",
                Json::parse(R"([{"ID":"0015","NOME":"Jos\u00e9\n"},{"ID":"0016","NOME":null}])")},
        DumpRow{"FractionsInsideContainers", Json::array({1.5, Json::object({{"x", -0.25}})})},
        DumpRow{"InvalidUtf8Key", Json::object({{"k\xff", 1}})}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace trelvo::common
