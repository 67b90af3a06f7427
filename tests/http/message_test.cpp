/*
 * Tests the text handling under the HTTP messages: percent-decoding, case-blind name comparison,
 * the header list, query parameters and redirects. The two tables feed one row at a time to a
 * parameterised test, and the row's name becomes part of the test's name. The header tests run a
 * sequence of changes on one object, so each expectation depends on the calls before it.
 * Everything works on values in memory, with no socket or server.
 */
#include "http/message.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace trelvo::http {
namespace {

// out is compared only when ok is true; in a refused row it has no meaning.
struct DecodeCase {
  const char* name;
  const char* in;
  bool plusAsSpace;
  bool ok;
  const char* out;
};

class PercentDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecode, DecodesOrRefuses) {
  const auto& c = GetParam();
  // Starts with text of its own, so a decoder that appended to the output instead of replacing it
  // would fail.
  std::string out = "untouched";
  EXPECT_EQ(percentDecode(c.in, out, c.plusAsSpace), c.ok);
  if (c.ok) {
    EXPECT_EQ(out, c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PercentDecode,
    ::testing::Values(DecodeCase{"Plain", "abc/def", false, true, "abc/def"},
                      DecodeCase{"Escapes", "a%20b%2Fc", false, true, "a b/c"},
                      DecodeCase{"LowerHex", "%c3%a7", false, true, "\xc3\xa7"},
                      DecodeCase{"PlusKept", "a+b", false, true, "a+b"},
                      DecodeCase{"PlusAsSpace", "a+b", true, true, "a b"},
                      DecodeCase{"EncodedDotDot", "%2e%2E/x", false, true, "../x"},
                      DecodeCase{"TruncatedEscape", "abc%4", false, false, ""},
                      DecodeCase{"LonePercentAtEnd", "abc%", false, false, ""},
                      DecodeCase{"NonHexEscape", "%zz", false, false, ""},
                      DecodeCase{"Empty", "", false, true, ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& row) { return std::string(row.param.name); });

struct CaseCase {
  const char* name;
  std::string a;
  std::string b;
  bool equal;
};

class IgnoreCase : public ::testing::TestWithParam<CaseCase> {};

TEST_P(IgnoreCase, FoldsAsciiLettersOnly) {
  const auto& c = GetParam();
  EXPECT_EQ(iequals(c.a, c.b), c.equal);
  // Swapped arguments must agree, and so must the helper in common: both functions have to keep
  // the same folding.
  EXPECT_EQ(iequals(c.b, c.a), c.equal);
  EXPECT_EQ(iequals(c.a, c.b), common::equalsIgnoreCase(c.a, c.b));
}

// The rows from AtIsNoBacktick to Utf8BytesStayAsTheyAre pair bytes that differ by 0x20, the
// distance between upper and lower case: '@' is 0x40 and the backtick 0x60, '1' is 0x31 against
// 0x11. Folding that bit without checking for a letter would make them equal.
INSTANTIATE_TEST_SUITE_P(
    Table, IgnoreCase,
    ::testing::Values(CaseCase{"Same", "Pragma", "Pragma", true},
                      CaseCase{"OtherCase", "content-LENGTH", "Content-Length", true},
                      CaseCase{"OtherLength", "Host", "Hosts", false},
                      CaseCase{"OtherLetter", "Host", "Hist", false},
                      CaseCase{"AtIsNoBacktick", "a@", "a`", false},
                      CaseCase{"BracketIsNoBrace", "[x", "{x", false},
                      CaseCase{"DigitsAreNoControls", "1", "\x11", false},
                      CaseCase{"Utf8BytesStayAsTheyAre", "\xc3\x81", "\xc3\xa1", false},
                      CaseCase{"Empty", "", "", true}),
    [](const ::testing::TestParamInfo<CaseCase>& row) { return std::string(row.param.name); });

TEST(Headers, LookUpIgnoresCaseAndSetReplacesEveryDuplicate) {
  Headers h;
  h.add("Pragma", "a");
  h.add("X-Other", "1");
  h.add("PRAGMA", "b");
  EXPECT_TRUE(h.has("pragma"));
  EXPECT_EQ(h.get("pRaGmA"), "a");
  h.set("pragma", "c");
  ASSERT_EQ(h.fields().size(), 2u);
  EXPECT_EQ(h.fields()[0].second, "c");
  EXPECT_EQ(h.fields()[1].first, "X-Other");
  ASSERT_NE(h.find("x-OTHER"), nullptr);
  EXPECT_EQ(*h.find("x-OTHER"), "1");
  EXPECT_EQ(h.find("X-Othe"), nullptr);
  h.remove("x-other");
  EXPECT_FALSE(h.has("X-Other"));
  EXPECT_EQ(h.get("absent"), "");
}

TEST(Headers, ClearedFieldsAreGoneAndCopiedOnesFollowInOrder) {
  Headers h;
  h.add("Pragma", "a");
  h.add("X-Other", std::string(100, 'o'));
  h.add("PRAGMA", "b");
  h.clear();
  EXPECT_TRUE(h.fields().empty());
  EXPECT_FALSE(h.has("pragma"));
  EXPECT_EQ(h.find("x-other"), nullptr);
  // Fields added after a clear start at index 0 again and show nothing of the three before.
  h.addCopy("Host", "h");
  h.addCopy("pragma", "c");
  h.add("X-New", "n");
  ASSERT_EQ(h.fields().size(), 3u);
  EXPECT_EQ(h.fields()[0], Headers::Field("Host", "h"));
  EXPECT_EQ(h.fields()[1], Headers::Field("pragma", "c"));
  EXPECT_EQ(h.fields()[2], Headers::Field("X-New", "n"));
  h.set("PRAGMA", "d");
  EXPECT_EQ(h.get("Pragma"), "d");
  h.remove("host");
  ASSERT_EQ(h.fields().size(), 2u);
  EXPECT_EQ(h.fields()[0].first, "pragma");
  h.addCopy("Host", "again");
  ASSERT_EQ(h.fields().size(), 3u);
  EXPECT_EQ(h.fields()[2], Headers::Field("Host", "again"));
  EXPECT_EQ(h.get("x-new"), "n");
}

TEST(Request, QueryParamDecodesAndTakesTheFirstExactName) {
  Request r;
  r.query = "SID=upper&sid=a%20b+c&sid=second&flag&x=%zz";
  std::string v;
  // Names match by exact case, so the leading SID is passed over and the first of the two sid
  // values wins; %20 and + both decode to a space.
  ASSERT_TRUE(r.queryParam("sid", v));
  EXPECT_EQ(v, "a b c");
  ASSERT_TRUE(r.queryParam("SID", v));
  EXPECT_EQ(v, "upper");
  ASSERT_TRUE(r.queryParam("flag", v));
  EXPECT_EQ(v, "");
  EXPECT_FALSE(r.queryParam("x", v));  // malformed value is no value
  EXPECT_FALSE(r.queryParam("missing", v));
}

TEST(Response, RedirectIsA302WithLocation) {
  Response r;
  // A reason left from an earlier status must not go out with the 302.
  r.reason = "Old";
  r.redirect("/");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.reason, "");
  EXPECT_EQ(r.headers.get("Location"), "/");
}

}  // namespace
}  // namespace trelvo::http
