/*
 * Checks helpers that keep only digits, trim, pad to a width, repeat a character, escape text for
 * HTML and find the temporary directory. Nearly all of it is table driven: a row gives the input
 * and the expected text, and one generic function names the tests after their rows. The directory
 * tests differ because their result depends on an environment variable of the process. They run
 * under a fixture that saves the variable before each test and restores it afterwards.
 */
#include "common/text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace trelvo::common {
namespace {

struct TextCase {
  std::string name;
  std::string input;
  std::string expected;
};

// Generic, so that one function serves each row type with a name field. GoogleTest takes only
// letters, digits and underscores in these names, and they must be unique within a suite.
auto rowName = [](const auto& row) { return row.param.name; };

class SoNumerosTest : public testing::TestWithParam<TextCase> {};

TEST_P(SoNumerosTest, KeepsOnlyDigits) {
  EXPECT_EQ(so_numeros(GetParam().input), GetParam().expected);
}

// Only the ASCII digits count. The bytes C2 B2 are a superscript two in UTF-8, and the last row
// shows it being dropped along with the other non-digits.
INSTANTIATE_TEST_SUITE_P(Texts, SoNumerosTest,
                         testing::ValuesIn(std::vector<TextCase>{
                             {"PostalCode", "12.345-678", "12345678"},
                             {"NoDigits", "abc", ""},
                             {"Empty", "", ""},
                             {"Document", "12.345.678/0001-90", "12345678000190"},
                             {"NonAsciiAround", "n\xC2\xBA 42\xC2\xB2", "42"},
                         }),
                         rowName);

struct TrimCase {
  std::string name;
  std::string input;
  std::string left;
  std::string right;
  std::string both;
};

class TrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesBlanksOnly) {
  const auto& c = GetParam();
  EXPECT_EQ(LTrim(c.input), c.left);
  EXPECT_EQ(Rtrim(c.input), c.right);
  EXPECT_EQ(AllTrim(c.input), c.both);
}

// The space is the only blank. In " \t " each side loses one space and the tab stays, so trimming
// both ends leaves just the tab.
INSTANTIATE_TEST_SUITE_P(Texts, TrimTest,
                         testing::ValuesIn(std::vector<TrimCase>{
                             {"LeadingBlanks", "   abc", "abc", "   abc", "abc"},
                             {"TrailingBlanks", "abc  ", "abc  ", "abc", "abc"},
                             {"BlanksOnly", "    ", "", "", ""},
                             {"Empty", "", "", "", ""},
                             {"InnerBlankKept", " a b ", "a b ", " a b", "a b"},
                             {"TabIsNotABlank", "\tabc\n", "\tabc\n", "\tabc\n", "\tabc\n"},
                             {"TabInsideBlanks", " \t ", "\t ", " \t", "\t"},
                         }),
                         rowName);

struct PadCase {
  std::string name;
  std::string input;
  // Counted in characters, not bytes; zero and negative widths give an empty text.
  int width;
  std::string expected;
};

class PadrcTest : public testing::TestWithParam<PadCase> {};

TEST_P(PadrcTest, TrimsThenCutsOrPads) {
  EXPECT_EQ(padrc(GetParam().input, GetParam().width), GetParam().expected);
}

// The text is trimmed at both ends before it is measured: "  123  " becomes "123" and then gets
// two blanks to reach width 5. "São" has three characters in four bytes, so width 4 adds one
// blank, where a byte count would add none.
INSTANTIATE_TEST_SUITE_P(Texts, PadrcTest,
                         testing::ValuesIn(std::vector<PadCase>{
                             {"PadsShortText", "12345", 8, "12345   "},
                             {"CutsLongText", "123456789", 8, "12345678"},
                             {"TrimsBeforePadding", "  123  ", 5, "123  "},
                             {"ExactWidth", "abc", 3, "abc"},
                             {"ZeroWidth", "abc", 0, ""},
                             {"NegativeWidth", "abc", -1, ""},
                             {"EmptyText", "", 2, "  "},
                             // "São Paulo": the ã is two bytes but one character.
                             {"CountsCharactersNotBytes", "S\xC3\xA3o", 4, "S\xC3\xA3o "},
                             {"NeverCutsInsideACharacter", "S\xC3\xA3o Paulo", 2, "S\xC3\xA3"},
                             {"CutsAfterMultiByteCharacter", "\xC3\xA7\xC3\xA3o", 2,
                              "\xC3\xA7\xC3\xA3"},
                         }),
                         rowName);

struct ReplCase {
  std::string name;
  char character;
  // Zero and negative counts give an empty text instead of an error.
  int count;
  std::string expected;
};

class ReplTest : public testing::TestWithParam<ReplCase> {};

TEST_P(ReplTest, RepeatsTheCharacter) {
  EXPECT_EQ(REPL(GetParam().character, GetParam().count), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Counts, ReplTest,
                         testing::ValuesIn(std::vector<ReplCase>{
                             {"ThreeBlanks", ' ', 3, "   "},
                             {"Zero", 'x', 0, ""},
                             {"Negative", ' ', -1, ""},
                             {"One", '0', 1, "0"},
                         }),
                         rowName);

struct HtmlCase {
  std::string name;
  std::string text;
  std::string expected;
};

class HtmlEscapeTest : public testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlEscapeTest, LeavesNoMarkupAndNoWayOutOfAQuotedAttribute) {
  EXPECT_EQ(htmlEscape(GetParam().text), GetParam().expected);
}

// The ampersand needs care: if it were replaced after the angle brackets, the "&lt;" just written
// would turn into "&amp;lt;". Text that is already escaped is not recognised, so callers must
// escape exactly once.
INSTANTIATE_TEST_SUITE_P(Texts, HtmlEscapeTest,
                         testing::ValuesIn(std::vector<HtmlCase>{
                             {"Plain", "Pedido 12 – São Paulo", "Pedido 12 – São Paulo"},
                             {"Markup", "<script>a&b</script>",
                              "&lt;script&gt;a&amp;b&lt;/script&gt;"},
                             {"Quotes", "x\" onload='y'", "x&quot; onload=&#39;y&#39;"},
                             {"AlreadyEscapedIsEscapedAgain", "&amp;", "&amp;amp;"},
                             {"Empty", "", ""},
                         }),
                         rowName);

// Sets TMPDIR for one test and puts the previous value back.
class TempDirTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    hadOld_ = old != nullptr;
    // Copied, because the pointer from getenv may no longer be valid once the test calls setenv.
    if (hadOld_) old_ = old;
  }
  void TearDown() override {
    if (hadOld_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      // A variable that was absent has to be removed again; setting it to an empty text would not
      // be the same state.
      unsetenv("TMPDIR");
    }
  }

 private:
  // Tells an unset variable from one set to an empty text, which old_ alone could not.
  bool hadOld_ = false;
  std::string old_;
};

TEST_F(TempDirTest, UsesTmpdirAndAddsTheSeparator) {
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(GetTempDir(), "/var/tmp/");
  // A separator already present must not be doubled, so both spellings give the same directory.
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(GetTempDir(), "/var/tmp/");
}

TEST_F(TempDirTest, FallsBackToTmpWhenUnsetOrEmpty) {
  unsetenv("TMPDIR");
  EXPECT_EQ(GetTempDir(), "/tmp/");
  // Empty counts as unset. Merely adding the separator to it would name the root directory.
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(GetTempDir(), "/tmp/");
}

}  // namespace
}  // namespace trelvo::common
