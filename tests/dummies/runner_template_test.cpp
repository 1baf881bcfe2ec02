/*
 * Runs ensureRunnerTemplate against a temporary folder per test and inspects what it leaves at
 * data/src-win.exe. With no entry there, the built-in bytes are written; a regular file, or a link
 * to one, is accepted with its content kept. A directory at that path and a built-in template that
 * is too short both give an error whose exact text is compared, so rewording either message breaks
 * these tests.
 */
#include "dummies/runner_template.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::dummies {
namespace {

namespace fs = std::filesystem;
using test::slurp;

TEST(RunnerTemplateFile, MissingFileIsWrittenWithTheBuiltInBytes) {
  test::TempFolder folder;
  ASSERT_TRUE(ensureRunnerTemplate(folder.path()));
  const fs::path file = folder.path() / "data" / "src-win.exe";
  const auto builtIn = builtInRunnerTemplate();
  EXPECT_EQ(slurp(file),
            std::string(reinterpret_cast<const char*>(builtIn.data()), builtIn.size()));
#ifndef _WIN32
  // The mask keeps the nine read, write and execute bits, so a set-uid or sticky bit would not
  // show up here.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0755));
#endif
  // Written under a temporary name first, which is gone once the file is in place.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path() / "data"), {}), 1);
}

TEST(RunnerTemplateFile, ExistingFileIsNeverTouched) {
  test::TempFolder folder;
  fs::create_directories(folder.path() / "data");
  std::ofstream(folder.path() / "data" / "src-win.exe") << "another program";
  EXPECT_TRUE(ensureRunnerTemplate(folder.path()));
  EXPECT_EQ(slurp(folder.path() / "data" / "src-win.exe"), "another program");
}

TEST(RunnerTemplateFile, IrregularEntryAtThePathIsRefused) {
  test::TempFolder folder;
  fs::create_directories(folder.path() / "data" / "src-win.exe");
  auto result = ensureRunnerTemplate(folder.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "chemin du modèle existant non standard");
}

TEST(RunnerTemplateFile, ShortBuiltInTemplateTouchesNothing) {
  test::TempFolder folder;
  // One byte under the minimum, the largest size that must still be refused. The absent data
  // folder then shows that the size is judged before any folder is made.
  const std::vector<std::uint8_t> tiny(kMinRunnerTemplateSize - 1, 0x4d);
  auto result = ensureRunnerTemplate(folder.path(), tiny);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "modèle de fenêtre intégré absent");
  EXPECT_FALSE(fs::exists(folder.path() / "data"));
}

#ifndef _WIN32
TEST(RunnerTemplateFile, LinkToARegularFileCountsAsTheTemplate) {
  test::TempFolder folder;
  fs::create_directories(folder.path() / "data");
  std::ofstream(folder.path() / "elsewhere.exe") << "x";
  fs::create_symlink(folder.path() / "elsewhere.exe", folder.path() / "data" / "src-win.exe");
  EXPECT_TRUE(ensureRunnerTemplate(folder.path()));
  EXPECT_EQ(slurp(folder.path() / "elsewhere.exe"), "x");
}
#endif

}  // namespace
}  // namespace korvane::dummies
