// Reading JSON from the wire: number literals kept as written, member
// order, the depth limit, and invalid texts refused.

#include "common/json_body.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvo::common {
namespace {

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonBody, NestingUpToTheLimitIsAcceptedAndDeeperRefused) {
  Json v;
  EXPECT_TRUE(parseJsonKeepingLiterals(nested(kMaxJsonDepth), v));
  EXPECT_FALSE(parseJsonKeepingLiterals(nested(kMaxJsonDepth + 1), v));
  EXPECT_FALSE(parseJsonKeepingLiterals(std::string(100000, '['), v));
}

TEST(JsonBody, NumberLiteralsReadAsTextAsWritten) {
  Json v;
  ASSERT_TRUE(parseJsonKeepingLiterals(
      R"({"valor":250.50,"qtd":3,"neg":-7,"exp":1E2,"big":123456789012345678901234567890,"s":"250.50","b":false,"n":null,"a":[0.10]})",
      v));
  EXPECT_EQ(jsonText(v["valor"]), "250.50");
  EXPECT_EQ(jsonText(v["qtd"]), "3");
  EXPECT_TRUE(v["qtd"].is_number_integer());
  EXPECT_EQ(jsonText(v["neg"]), "-7");
  EXPECT_EQ(jsonText(v["exp"]), "1E2");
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
    EXPECT_FALSE(parseJsonKeepingLiterals(text, v)) << text;
  }
}

TEST(JsonBody, DumpReplacesInvalidUtf8InsteadOfThrowing) {
  EXPECT_EQ(dumpJson(Json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace trelvo::common
