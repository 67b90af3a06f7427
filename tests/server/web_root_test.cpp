// Where the server finds its web files: beside the program first (build
// tree), else in the installed share folder.

#include "web/web_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

namespace trelvo::web {
namespace {

namespace fs = std::filesystem;

// One arrangement of folders under a temporary prefix; expected is relative to that prefix.
struct Layout {
  const char* name;
  bool beside;     // <prefix>/bin/templates
  bool installed;  // <prefix>/share/trelvo-server/templates
  const char* expected;
};

class WebRoot : public ::testing::TestWithParam<Layout> {
 protected:
  // Creates only the program folder; the templates folders are added by the test, as its row
  // demands.
  WebRoot() {
    std::random_device rd;
    prefix_ = fs::temp_directory_path() /
              ("trelvo-webroot-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(prefix_ / "bin");
  }
  ~WebRoot() override {
    std::error_code ec;
    fs::remove_all(prefix_, ec);
  }
  fs::path prefix_;
};

TEST_P(WebRoot, ResolvesRelativeToTheProgram) {
  if (GetParam().beside) fs::create_directories(prefix_ / "bin" / "templates");
  if (GetParam().installed) fs::create_directories(prefix_ / "share/trelvo-server/templates");
  // Paths compare by their text, so the installed result must come back as
  // prefix/share/trelvo-server, not as an equivalent path through "bin/..".
  EXPECT_EQ(webRootDir(prefix_ / "bin"), prefix_ / GetParam().expected);
}

// With both folders present the one beside the program wins; with neither, the program folder is
// returned although it holds no templates.
INSTANTIATE_TEST_SUITE_P(Layouts, WebRoot,
                         ::testing::Values(Layout{"BuildTree", true, false, "bin"},
                                           Layout{"Installed", false, true, "share/trelvo-server"},
                                           Layout{"BothPreferBeside", true, true, "bin"},
                                           Layout{"NeitherKeepsProgramFolder", false, false,
                                                  "bin"}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvo::web
