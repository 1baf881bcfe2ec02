// A program folder with the real runner template and dummies of the kinds that
// deletion and rebranding tell apart.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "dummies/cleanup.h"
#include "dummies/rebrand.h"
#include "dummies/runner_template.h"
#include "library/game_library.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "support/temp_folder.h"

namespace korvane::dummies::test {

namespace fs = std::filesystem;

// The runner as its own project builds it, before branding.
inline Bytes upstreamRunner() {
  std::ifstream in(KORVANE_UPSTREAM_RUNNER, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::string asText(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Files are made through the platform layer, which reaches long paths on Windows.
struct DummyFolder {
  korvane::test::TempFolder temp;
  core::Context ctx;

  // `below`: a sub-folder of the temporary folder to use as program folder.
  explicit DummyFolder(const fs::path& below = {}) {
    ctx.programFolder = below.empty() ? temp.path() : below;
    EXPECT_TRUE(platform::makeDirectories(ctx.programFolder));
    EXPECT_TRUE(ensureRunnerTemplate(ctx.programFolder));
  }

  fs::path games() const { return ctx.programFolder / "games"; }
  fs::path file(std::string_view gamePath) const {
    return library::dummyPath(ctx.programFolder, gamePath);
  }

  // Writes `content` as the dummy of `gamePath`, making its folders.
  std::string put(const std::string& gamePath, std::string_view content) {
    EXPECT_TRUE(platform::makeDirectories(file(gamePath).parent_path()));
    EXPECT_TRUE(platform::writeFlushedFile(file(gamePath), content,
                                           platform::OpenMode::CreateTruncate, 0644));
    return gamePath;
  }
  std::string branded(const std::string& gamePath) {
    return put(gamePath, asText(builtInRunnerTemplate()));
  }
  std::string upstream(const std::string& gamePath) {
    return put(gamePath, asText(upstreamRunner()));
  }
  std::string other(const std::string& gamePath) { return put(gamePath, "another program"); }

  // An entry in the running table, as a launch leaves it.
  void markRunning(const std::string& gamePath) {
    std::lock_guard lock(ctx.stateLock);
    ctx.running[gamePath] = core::RunningGame{nullptr, ctx.now(), ctx.now()};
  }

  std::string digestOf(std::string_view gamePath) const {
    auto digest = hashFile(file(gamePath));
    return digest ? platform::toHex(*digest) : digest.error().text;
  }

  // Every entry below `folder`, links not followed, with what it holds: a
  // file's digest, "<dir>", or "<link> " and the link's target.
  static std::map<std::string, std::string> contentBelow(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().lexically_relative(folder).generic_string();
      if (it->is_symlink()) {
        entries[name] = "<link> " + fs::read_symlink(it->path(), ec).generic_string();
      } else if (it->is_directory()) {
        entries[name] = "<dir>";
      } else if (it->is_regular_file()) {
        auto digest = hashFile(it->path());
        entries[name] = digest ? platform::toHex(*digest) : digest.error().text;
      } else {
        entries[name] = "<other>";
      }
    }
    return entries;
  }

  // The names in `folder`, sorted; none when it cannot be listed.
  static std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    (void)platform::listFolder(folder, [&](const platform::FolderEntry& entry) {
      names.push_back(platform::fromPath(entry.name));
    });
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace korvane::dummies::test
