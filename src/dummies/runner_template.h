// The runner template: the branded runner carried inside Korvane, and its copy on
// disk, "data/src-win.exe", which every dummy is copied from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/error.h"

namespace korvane::dummies {

inline constexpr std::size_t kMinRunnerTemplateSize = 200000;

// The branded runner built with this program.
std::span<const std::uint8_t> builtInRunnerTemplate();

// "<programFolder>/data/src-win.exe".
std::filesystem::path templateFilePath(const std::filesystem::path& programFolder);

// Writes the template file when it is missing (0755). An existing regular file is
// left as it is, whatever it holds.
Status ensureRunnerTemplate(const std::filesystem::path& programFolder,
                            std::span<const std::uint8_t> runnerTemplate = builtInRunnerTemplate());

}  // namespace korvane::dummies
