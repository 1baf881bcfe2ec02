// A hostile neighbour for the race tests: something that swaps a folder level
// below "games" with a link to an outside folder, over and over, while Korvane
// works on the dummies below that level. On Linux a thread trades the two names
// in one step (renameat2 RENAME_EXCHANGE); on Windows it must be a program of
// its own, since only another Windows process meets the sharing modes Korvane
// holds its folders with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace korvane::dummies::test {

class LevelSwapper {
 public:
  virtual ~LevelSwapper() = default;
  // Starts swapping (again).
  virtual void resume() = 0;
  // Stops swapping, with the real folder back under its own name.
  virtual void pause() = 0;
  // Swaps made so far.
  virtual std::uint64_t swaps() const = 0;
};

// `level` is a real folder, `link` a link beside it leading outside; the two
// trade names while resumed. Starts paused. Null when swapping cannot start.
std::unique_ptr<LevelSwapper> startLevelSwapper(const std::filesystem::path& level,
                                                const std::filesystem::path& link);

// Makes `at` a link to the folder `target`, as the swapper's system makes them.
bool plantFolderLink(const std::filesystem::path& target, const std::filesystem::path& at);

}  // namespace korvane::dummies::test
