#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "support/temp_folder.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

Status writeFile(const fs::path& path, OpenMode mode, std::string_view text) {
  auto file = File::open(path, mode);
  if (!file) return fail(file.error());
  if (auto written = file->writeAll(text); !written) return written;
  return file->close();
}

class FileTest : public testing::Test {
 protected:
  korvane::test::TempFolder temp_;
};

TEST_F(FileTest, ExclusiveCreationRefusesAnExistingFile) {
  fs::path path = temp_.path() / "once.txt";
  ASSERT_TRUE(writeFile(path, OpenMode::CreateExclusive, "first"));
  auto second = File::open(path, OpenMode::CreateExclusive);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().isAlreadyExists()) << second.error().text;
  EXPECT_FALSE(second.error().isNotFound());
  EXPECT_EQ(readWholeFile(path).value_or(""), "first");
}

TEST_F(FileTest, MissingFileIsNotFound) {
  for (const fs::path& path : {temp_.path() / "missing.txt", temp_.path() / "no-folder" / "x"}) {
    auto content = readWholeFile(path);
    ASSERT_FALSE(content);
    EXPECT_TRUE(content.error().isNotFound()) << content.error().text;
    // "<op> <path>: <reason>"
    EXPECT_EQ(content.error().text.rfind("open " + fromPath(path) + ": ", 0), 0u)
        << content.error().text;
    EXPECT_GT(content.error().text.size(), ("open " + fromPath(path) + ": ").size());
  }
}

TEST_F(FileTest, TruncateAndAppend) {
  fs::path path = temp_.path() / "log.txt";
  ASSERT_TRUE(writeFile(path, OpenMode::CreateTruncate, "a long first text"));
  ASSERT_TRUE(writeFile(path, OpenMode::CreateTruncate, "short"));
  EXPECT_EQ(readWholeFile(path).value_or(""), "short");
  ASSERT_TRUE(writeFile(path, OpenMode::Append, "+one"));
  ASSERT_TRUE(writeFile(path, OpenMode::Append, "+two"));
  EXPECT_EQ(readWholeFile(path).value_or(""), "short+one+two");
  fs::path fresh = temp_.path() / "fresh.log";
  ASSERT_TRUE(writeFile(fresh, OpenMode::Append, "new"));
  EXPECT_EQ(readWholeFile(fresh).value_or(""), "new");
}

TEST_F(FileTest, ReadsLargeFilesWhole) {
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  fs::path path = temp_.path() / "big.bin";
  ASSERT_TRUE(writeFile(path, OpenMode::CreateExclusive, big));
  EXPECT_EQ(readWholeFile(path).value_or(""), big);
}

TEST_F(FileTest, RenameReplacesAnExistingTarget) {
  fs::path target = temp_.path() / "config.json";
  fs::path tmp = temp_.path() / "config.json.tmp";
  ASSERT_TRUE(writeFile(target, OpenMode::CreateExclusive, "old"));
  ASSERT_TRUE(writeFile(tmp, OpenMode::CreateExclusive, "new"));
  auto renamed = renameReplace(tmp, target);
  ASSERT_TRUE(renamed) << renamed.error().text;
  EXPECT_EQ(readWholeFile(target).value_or(""), "new");
  EXPECT_FALSE(fs::exists(tmp));

  auto missing = renameReplace(tmp, target);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound()) << missing.error().text;
}

TEST_F(FileTest, NonAsciiNamesRoundTrip) {
  const std::string folder = "Füngiman";
  const std::string name = "Füngiman/日本.txt";
  EXPECT_EQ(fromPath(toPath(name)), name);
  fs::create_directory(temp_.path() / toPath(folder));
  fs::path path = temp_.path() / toPath(name);
  ASSERT_TRUE(writeFile(path, OpenMode::CreateExclusive, "ok"));
  EXPECT_EQ(readWholeFile(path).value_or(""), "ok");
  // The name on disk is the intended one, not a code-page mangling of it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp_.path() / toPath(folder))) {
    names.push_back(fromPath(entry.path().filename()));
  }
  EXPECT_EQ(names, std::vector<std::string>{"日本.txt"});
  auto missing = readWholeFile(temp_.path() / toPath("Füngiman/ほか.txt"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("ほか.txt"), std::string::npos) << missing.error().text;
}

}  // namespace
}  // namespace korvane::platform
