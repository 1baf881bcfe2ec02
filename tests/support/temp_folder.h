// A fresh folder below the system's temporary folder, removed with its content.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace korvane::test {

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("korvane-test-" + std::to_string(rd()) + std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A path below `base` of more than 300 characters (not created), as a program
// folder in a long user folder with a catalog path below it makes.
inline std::filesystem::path longPathBelow(const std::filesystem::path& base) {
  std::filesystem::path folder = base;
  for (char level = 'a'; folder.native().size() <= 300; ++level) {
    folder /= std::string(60, level);
  }
  return folder;
}

}  // namespace korvane::test
