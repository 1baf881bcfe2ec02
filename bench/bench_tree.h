// What the index and watch benchmarks set up alike: the recorded catalog and a
// games folder of empty dummies.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace korvane::bench {

inline std::string fixtureCatalog() {
  const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" /
                    "fixtures" / "catalog-9730.json";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `count` empty dummies, one per id; every fourth below sub-folders, as catalog
// paths often are: 1.5 folders a dummy. Neither the scan nor the index reads a
// file's content.
inline void makeDummies(const std::filesystem::path& program, int count) {
  for (int i = 0; i < count; ++i) {
    std::filesystem::path folder = program / "games" / std::to_string(1000000000000000000LL + i);
    if (i % 4 == 0) folder /= "Binaries/Win64";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / ("Game_" + std::to_string(i) + "-Win64-Shipping.exe"));
  }
}

}  // namespace korvane::bench
