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

#include "common/clock.h"
#include "common/log_sink.h"

namespace trelvo::common {
namespace {

namespace fs = std::filesystem;

struct EscapeCase {
  const char* name;
  // UTF-8 bytes, which may be malformed on purpose.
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

// rfind with position 0 tests the prefix only. Braces inside a line must be escaped, or they would
// open or close RTF groups and break the document.
TEST(RtfDocument, HoldsEachLineAsAParagraphBetweenHeaderAndFooter) {
  const std::string doc = toRtf({"um", "{dois}"});
  EXPECT_EQ(doc.rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(doc.find("um\\par\r\n\\{dois\\}\\par\r\n}"), std::string::npos) << doc;
  EXPECT_EQ(doc.substr(doc.size() - rtfFooter().size()), rtfFooter());
}

TEST(LogDocumentName, IsPrefixDayMonthYearUnderscoreTimeAndDoc) {
  // Milliseconds are left out (45 and 999 here), so two requests within the same second get the
  // same name.
  EXPECT_EQ(logDocumentName("logPreCadastro", DateTime{2024, 3, 5, 14, 7, 9, 45}),
            "logPreCadastro05032024_140709.doc");
  EXPECT_EQ(logDocumentName("logPedido", DateTime{2026, 12, 31, 0, 0, 0, 999}),
            "logPedido31122026_000000.doc");
}

// Each test gets its own fixture object and thus a fresh folder and log. The tests create the
// writer as a local, so it is destroyed before the fixture removes the folder it writes to.
class LogDocumentWriterTest : public ::testing::Test {
 protected:
  LogDocumentWriterTest() {
    std::random_device rd;
    // Process id plus a random number keeps test processes running side by side out of each
    // other's folder.
    dir_ = fs::temp_directory_path() /
           ("trelvo-logdoc-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir_);
    sink_.setEnabled(true);
  }
  ~LogDocumentWriterTest() override {
    // Cleanup errors are dropped, since an exception leaving a destructor would end the program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Binary mode keeps the \r\n of the RTF as written. A file that does not exist reads as an empty
  // string, so a missing document shows up as a failed comparison.
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Ends in a slash because the writer puts the file name straight after it.
  std::string directory() const { return dir_.string() + "/"; }

  fs::path dir_;
  LogSink sink_;
};

// Appears in file names as 04032026_101112; tests that need another document change a field of a
// copy.
constexpr DateTime kWhen{2026, 3, 4, 10, 11, 12, 0};

TEST_F(LogDocumentWriterTest, WritesEveryLineOfTheLogAsRtf) {
  LogDocumentWriter writer(sink_, directory());
  sink_.Monitoragem("PostPreCadastro...");
  sink_.Monitoragem("Erro: não");
  writer.request("logPreCadastro", kWhen);
  // request() leaves the writing to the background, so the file may be read only after flush().
  // The snapshot taken afterwards still equals the file, which also shows that a successful write
  // adds no line to the log.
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
  // Same prefix and same second give the same name, so the second document replaces the first. The
  // count of one file also proves that no temporary file stays behind.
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
  // The first document still holds line "a" alone: a later request under another name leaves it
  // untouched.
  EXPECT_EQ(read("logPedido04032026_101112.doc"), toRtf({sink_.snapshot().at(0)}));
  EXPECT_EQ(read("logPedido04032026_101113.doc"), toRtf(sink_.snapshot()));
}

TEST_F(LogDocumentWriterTest, ADocumentThatCannotBeWrittenIsReportedInTheLog) {
  // The writer does not create the folder, so the write fails. The failure comes back as a line in
  // the sink, and flush() returns normally instead of throwing or hanging.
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

// There is no flush() here: the end of the block destroys the writer, which has to finish the
// queued document first.
TEST_F(LogDocumentWriterTest, PendingDocumentsAreWrittenWhenTheWriterStops) {
  {
    LogDocumentWriter writer(sink_, directory());
    sink_.Monitoragem("fim");
    writer.request("logPreCadastro", kWhen);
  }
  EXPECT_EQ(read("logPreCadastro04032026_101112.doc"), toRtf(sink_.snapshot()));
}

// Five lines are numbered 0 to 4 and the cap of 3 drops "a" and "b", yet the numbers of the others
// do not shift: "c" stays 2 and the next line will be 5. A reader asking from 0 is given first = 2
// and can tell from it that it missed lines.
TEST(LogSinkLinesSince, NumbersLinesFromTheFirstEverAndDropsTheOldestBeyondTheCap) {
  LogSink sink;
  sink.setEnabled(true);
  sink.setMaxLines(3);
  for (const char* l : {"a", "b", "c", "d", "e"}) sink.Monitoragem(l);
  const auto kept = sink.snapshot();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_NE(kept[0].find(": c"), std::string::npos);
  EXPECT_EQ(sink.nextLine(), 5u);

  const auto fromStart = sink.linesSince(0);  // a reader left behind
  EXPECT_EQ(fromStart.oldest, 2u);
  EXPECT_EQ(fromStart.first, 2u);
  EXPECT_EQ(fromStart.lines, kept);
  const auto fromFour = sink.linesSince(4);
  EXPECT_EQ(fromFour.first, 4u);
  EXPECT_EQ(fromFour.lines, std::vector<std::string>{kept[2]});
  // Asking from the next line, or from beyond it, gives an empty result and no error.
  EXPECT_TRUE(sink.linesSince(5).lines.empty());
  EXPECT_TRUE(sink.linesSince(10).lines.empty());

  sink.setMaxLines(1);  // lowering the cap drops at once
  EXPECT_EQ(sink.snapshot(), std::vector<std::string>{kept[2]});
}

TEST_F(LogDocumentWriterTest, DocumentsHoldOnlyTheLinesTheLogKeeps) {
  sink_.setMaxLines(3);
  LogDocumentWriter writer(sink_, directory());
  sink_.Monitoragem("a");
  sink_.Monitoragem("b");
  writer.request("logPedido", kWhen);
  writer.flush();
  for (const char* l : {"c", "d", "e", "f"}) sink_.Monitoragem(l);
  DateTime later = kWhen;
  later.second += 1;
  writer.request("logPedido", later);
  writer.flush();
  EXPECT_EQ(read("logPedido04032026_101113.doc"), toRtf(sink_.snapshot()));  // d, e, f
  // Now a single line is dropped, "d", and the writer has to remove just that one from what it
  // already holds.
  sink_.Monitoragem("g");
  later.second += 1;
  writer.request("logPedido", later);
  writer.flush();
  EXPECT_EQ(read("logPedido04032026_101114.doc"), toRtf(sink_.snapshot()));  // e, f, g
}

// Compares with the snapshot instead of a fixed count, so a line lost or doubled where two slices
// meet shows up.
TEST_F(LogDocumentWriterTest, ALongLogIsReadInSlicesAndWrittenWhole) {
  LogDocumentWriter writer(sink_, directory());
  for (int i = 0; i < 10'001; ++i) sink_.Monitoragem("linha " + std::to_string(i));
  writer.request("logPedido", kWhen);
  writer.flush();
  EXPECT_EQ(read("logPedido04032026_101112.doc"), toRtf(sink_.snapshot()));
}

struct NameCase {
  const char* name;
  bool document;
};

class LogDocumentNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(LogDocumentNames, OnlyTheNamesOfLogDocumentsAreTouched) {
  EXPECT_EQ(isLogDocumentName(GetParam().name), GetParam().document) << GetParam().name;
}

// A name needs "log", a non-empty part without blanks, eight date digits, an underscore, six time
// digits and a lower-case ".doc" at the very end. "log04032026_101112.doc" lacks the middle part,
// and "0403202" has seven digits. Retention must leave files with other names alone.
INSTANTIATE_TEST_SUITE_P(Table, LogDocumentNames,
                         ::testing::Values(NameCase{"logPedido04032026_101112.doc", true},
                                           NameCase{"logPreCadastro31122026_235959.doc", true},
                                           NameCase{"logPedido04032026_101112.doc.part", false},
                                           NameCase{"log04032026_101112.doc", false},
                                           NameCase{"logPedido0403202_101112.doc", false},
                                           NameCase{"logPedido04032026-101112.doc", false},
                                           NameCase{"logPe dido04032026_101112.doc", false},
                                           NameCase{"relatorio04032026_101112.doc", false},
                                           NameCase{"logPedido04032026_101112.DOC", false}));

// Log documents and other files in the test's folder, with their sizes.
std::uint64_t documentBytes(const fs::path& dir, std::size_t* count = nullptr) {
  std::uint64_t total = 0;
  if (count) *count = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    // Foreign files do not count toward the total, so the two 5000-byte ones in the retention test
    // cannot exceed the bound.
    if (!isLogDocumentName(e.path().filename().string())) continue;
    total += e.file_size();
    if (count) ++*count;
  }
  return total;
}

TEST_F(LogDocumentWriterTest, RetentionKeepsTheDocumentsWithinTheirTotalSize) {
  ManualClock clock;
  ScopedClock scoped(clock);
  std::ofstream(dir_ / "notes.doc") << std::string(5000, 'x');      // not ours: never removed
  std::ofstream(dir_ / "logPedido.doc") << std::string(5000, 'x');  // no stamp: not ours
  LogDocumentWriter writer(sink_, directory());
  constexpr std::uint64_t kBound = 4000;
  // The loop moves the clock 40 s in all, far below 24 hours, so only the size bound can remove
  // documents here.
  writer.setRetention({std::chrono::hours(24), kBound});
  DateTime when = kWhen;
  for (int i = 0; i < 40; ++i) {
    // The log gains a line per round and each document holds all of it, so the documents grow and
    // fewer of them fit under the bound as the loop goes on.
    sink_.Monitoragem("chamada " + std::to_string(i) + std::string(20, '.'));
    clock.advance(std::chrono::seconds(1));
    when.second = i % 60;
    when.minute = 11 + i / 60;
    writer.request("logPreCadastro", when);
    writer.flush();
    std::size_t count = 0;
    EXPECT_LE(documentBytes(dir_, &count), kBound) << "after call " << i;
    EXPECT_EQ(read(logDocumentName("logPreCadastro", when)), toRtf(sink_.snapshot()))
        << "the newest document is kept whole";
    // Forty documents were written, so fewer left shows that some were really removed.
    if (i == 39) {
      EXPECT_LT(count, 40u);
    }
  }
  EXPECT_TRUE(fs::exists(dir_ / "notes.doc"));
  EXPECT_TRUE(fs::exists(dir_ / "logPedido.doc"));
}

TEST_F(LogDocumentWriterTest, RetentionRemovesDocumentsPastTheirAgeButNeverTheNewest) {
  ManualClock clock;
  ScopedClock scoped(clock);
  LogDocumentWriter writer(sink_, directory());
  // The size bound of 1 GiB is out of reach, which leaves age as the only reason for removal.
  writer.setRetention({std::chrono::hours(2), std::uint64_t{1} << 30});
  sink_.Monitoragem("a");
  writer.request("logPedido", kWhen);
  writer.flush();
  clock.advance(std::chrono::hours(1));
  DateTime later = kWhen;
  later.hour += 1;
  writer.request("logPedido", later);
  writer.flush();
  // The ages follow the clock, 1 h + 1.5 h for the first document. The stamps in the names lie
  // just 2 h apart by the third request.
  clock.advance(std::chrono::minutes(90));  // the first is 2.5 h old, the second 1.5 h
  later.hour += 1;
  writer.request("logPedido", later);
  writer.flush();
  EXPECT_FALSE(fs::exists(dir_ / "logPedido04032026_101112.doc"));
  EXPECT_TRUE(fs::exists(dir_ / "logPedido04032026_111112.doc"));
  clock.advance(std::chrono::hours(5));  // everything is old now, the newest stays
  later.hour += 1;
  // This request writes the fourth document, and the second and third, now 6.5 h and 5 h old, go.
  writer.request("logPedido", later);
  writer.flush();
  std::size_t count = 0;
  documentBytes(dir_, &count);
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(fs::exists(dir_ / "logPedido04032026_131112.doc"));
}

}  // namespace
}  // namespace trelvo::common
