// Log documents: the rich-text form of log lines, the file name, and the
// background writer (coalescing, incremental reads, failures reported).

#include "common/log_document.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/log_sink.h"

namespace trelvo::common {
namespace {

namespace fs = std::filesystem;

struct EscapeCase {
  const char* name;
  std::string line;
  std::string rtf;
};

class RtfEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(RtfEscape, WritesTheLineAsRtfText) {
  EXPECT_EQ(rtfEscape(GetParam().line), GetParam().rtf);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RtfEscape,
    ::testing::Values(EscapeCase{"PlainAscii", "10/03/2026 14:07:09:045: Server Iniciado",
                                 "10/03/2026 14:07:09:045: Server Iniciado"},
                      EscapeCase{"ControlWordCharacters", R"(a\b{c}d)", R"(a\\b\{c\}d)"},
                      EscapeCase{"Tab", "a\tb", "a\\tab b"},
                      EscapeCase{"Accents", "não é", "n\\u227?o \\u233?"},
                      EscapeCase{"AboveSignedRange", "\xEF\xBF\xBD", "\\u-3?"},
                      EscapeCase{"BeyondTheBmp", "\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},
                      EscapeCase{"InvalidUtf8Byte",
                                 std::string("a\xFF"
                                             "b"),
                                 "a\\'ffb"},
                      EscapeCase{"TruncatedSequence", std::string("\xC3"), "\\'c3"},
                      EscapeCase{"Empty", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RtfDocument, HoldsEachLineAsAParagraphBetweenHeaderAndFooter) {
  const std::string doc = toRtf({"um", "{dois}"});
  EXPECT_EQ(doc.rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(doc.find("um\\par\r\n\\{dois\\}\\par\r\n}"), std::string::npos) << doc;
  EXPECT_EQ(doc.substr(doc.size() - rtfFooter().size()), rtfFooter());
}

TEST(LogDocumentName, IsPrefixDayMonthYearUnderscoreTimeAndDoc) {
  EXPECT_EQ(logDocumentName("logPreCadastro", DateTime{2024, 3, 5, 14, 7, 9, 45}),
            "logPreCadastro05032024_140709.doc");
  EXPECT_EQ(logDocumentName("logPedido", DateTime{2026, 12, 31, 0, 0, 0, 999}),
            "logPedido31122026_000000.doc");
}

class LogDocumentWriterTest : public ::testing::Test {
 protected:
  LogDocumentWriterTest() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("trelvo-logdoc-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir_);
    sink_.setEnabled(true);
  }
  ~LogDocumentWriterTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string directory() const { return dir_.string() + "/"; }

  fs::path dir_;
  LogSink sink_;
};

constexpr DateTime kWhen{2026, 3, 4, 10, 11, 12, 0};

TEST_F(LogDocumentWriterTest, WritesEveryLineOfTheLogAsRtf) {
  LogDocumentWriter writer(sink_, directory());
  sink_.Monitoragem("PostPreCadastro...");
  sink_.Monitoragem("Erro: não");
  writer.request("logPreCadastro", kWhen);
  writer.flush();
  const std::vector<std::string> lines = sink_.snapshot();
  EXPECT_EQ(read("logPreCadastro04032026_101112.doc"), toRtf(lines));
}

TEST_F(LogDocumentWriterTest, LaterRequestsOfTheSameSecondOverwriteWithTheLongerLog) {
  LogDocumentWriter writer(sink_, directory());
  sink_.Monitoragem("primeira");
  writer.request("logPreCadastro", kWhen);
  writer.flush();
  sink_.Monitoragem("segunda");
  writer.request("logPreCadastro", kWhen);
  writer.flush();
  EXPECT_EQ(read("logPreCadastro04032026_101112.doc"), toRtf(sink_.snapshot()));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(LogDocumentWriterTest, EachDocumentHoldsTheWholeLogNotOnlyNewLines) {
  LogDocumentWriter writer(sink_, directory());
  sink_.Monitoragem("a");
  writer.request("logPedido", kWhen);
  writer.flush();
  sink_.Monitoragem("b");
  DateTime later = kWhen;
  later.second += 1;
  writer.request("logPedido", later);
  writer.flush();
  EXPECT_EQ(read("logPedido04032026_101112.doc"), toRtf({sink_.snapshot().at(0)}));
  EXPECT_EQ(read("logPedido04032026_101113.doc"), toRtf(sink_.snapshot()));
}

TEST_F(LogDocumentWriterTest, ADocumentThatCannotBeWrittenIsReportedInTheLog) {
  LogDocumentWriter writer(sink_, directory() + "missing/");
  writer.request("logPreCadastro", kWhen);
  writer.flush();
  const std::vector<std::string> lines = sink_.snapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(": Erro ao gravar o log " + directory() +
                          "missing/logPreCadastro04032026_101112.doc"),
            std::string::npos)
      << lines[0];
}

TEST_F(LogDocumentWriterTest, PendingDocumentsAreWrittenWhenTheWriterStops) {
  {
    LogDocumentWriter writer(sink_, directory());
    sink_.Monitoragem("fim");
    writer.request("logPreCadastro", kWhen);
  }
  EXPECT_EQ(read("logPreCadastro04032026_101112.doc"), toRtf(sink_.snapshot()));
}

TEST(LogSinkLinesFrom, GivesTheLinesFromAnIndexOn) {
  LogSink sink;
  sink.setEnabled(true);
  sink.Monitoragem("a");
  sink.Monitoragem("b");
  sink.Monitoragem("c");
  const auto all = sink.snapshot();
  EXPECT_EQ(sink.linesFrom(0), all);
  EXPECT_EQ(sink.linesFrom(2), std::vector<std::string>{all[2]});
  EXPECT_TRUE(sink.linesFrom(3).empty());
  EXPECT_TRUE(sink.linesFrom(10).empty());
}

}  // namespace
}  // namespace trelvo::common
