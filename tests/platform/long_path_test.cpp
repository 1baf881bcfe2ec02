#include "platform/long_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "support/files.h"
#include "support/short_path.h"
#include "support/temp_folder.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(LongPathForm, ShortLevelsGiveTheirLongNamesAndMissingOnesStay) {
  test::TempFolder temp;
  // The temporary folder itself may be spelled short: start from its long form.
  const fs::path folder = longPathForm(temp.path()) / toPath("Un dossier au nom assez long");
  const fs::path file = folder / toPath("1234567890123") / toPath("un fichier long.exe");
  fs::create_directories(file.parent_path());
  test::spit(file, "MZ");
  const fs::path gone = folder / toPath("1234567890123") / toPath("parti depuis") / toPath("x.exe");

  // Already long, or a level that cannot be looked up: as given.
  EXPECT_EQ(longPathForm(file), file);
  EXPECT_EQ(longPathForm(gone), gone);
  EXPECT_EQ(longPathForm(folder), folder);

  const auto shortFile = test::shortPathForm(file);
  if (fileNamesIgnoreCase()) {
    // Windows (and wine) give long names a short one.
    ASSERT_TRUE(shortFile);
    ASSERT_NE(*shortFile, file);
    EXPECT_EQ(longPathForm(*shortFile), file);
    const auto shortFolder = test::shortPathForm(file.parent_path());
    ASSERT_TRUE(shortFolder);
    ASSERT_NE(*shortFolder, file.parent_path());
    EXPECT_EQ(longPathForm(*shortFolder / toPath("parti depuis") / toPath("x.exe")), gone);
  } else {
    EXPECT_FALSE(shortFile);
  }
}

}  // namespace
}  // namespace korvane::platform
