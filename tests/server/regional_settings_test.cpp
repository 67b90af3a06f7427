/*
 * Loads process settings twice, from a freshly written ini file and then from a path that does not
 * exist, and reads the shared regional settings after each load to see them replaced and then
 * reset.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/regional.h"
#include "server/application.h"

namespace trelvo::server {
namespace {

namespace fs = std::filesystem;

// The programs take the "Regional" section at start-up; a missing file
// gives the Brazilian defaults back.
TEST(RegionalSettingsAtStartUp, ConfigSectionOverridesAndMissingFileRestoresDefaults) {
  const fs::path dir =
      fs::temp_directory_path() / ("trelvo-regional-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path ini = dir / "config.ini";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(ini) << "[Regional]\nDecimalSeparator=.\nThousandSeparator=,\nDateSeparator=-\n"
                        "TimeSeparator=.\nDateOrder=YMD\n";

  loadProcessSettings(ini.string());
  const auto& set = common::regional();
  EXPECT_EQ(set.decimalSeparator, '.');
  EXPECT_EQ(set.dateSeparator, '-');
  EXPECT_EQ(common::regional().floatToText(1234.5), "1234.5");
  EXPECT_EQ(common::regional().toDate("2024-03-05"), (common::DateTime{2024, 3, 5}));

  // Nothing creates absent.ini, so this load has to undo the values left by the first.
  loadProcessSettings((dir / "absent.ini").string());
  EXPECT_EQ(common::regional().decimalSeparator, ',');
  EXPECT_EQ(common::regional().timeSeparator, ':');
  EXPECT_EQ(common::regional().floatToText(1234.5), "1234,5");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace trelvo::server
