// A program folder with the real runner template and dummies of the kinds that
// deletion and rebranding tell apart.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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
#include "support/files.h"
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

struct DummyFolder {
  korvane::test::TempFolder temp;
  core::Context ctx;

  DummyFolder() {
    ctx.programFolder = temp.path();
    EXPECT_TRUE(ensureRunnerTemplate(ctx.programFolder));
  }

  fs::path games() const { return temp.path() / "games"; }
  fs::path file(std::string_view gamePath) const {
    return library::dummyPath(ctx.programFolder, gamePath);
  }

  // Writes `content` as the dummy of `gamePath`, making its folders.
  std::string put(const std::string& gamePath, const std::string& content) {
    fs::create_directories(file(gamePath).parent_path());
    korvane::test::spit(file(gamePath), content);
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
    const std::string content = korvane::test::slurp(file(gamePath));
    return platform::toHex(platform::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())));
  }

  // The names in `folder`, sorted.
  static std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      names.push_back(platform::fromPath(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace korvane::dummies::test
