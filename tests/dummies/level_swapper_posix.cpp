#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "dummies/level_swapper.h"

namespace korvane::dummies::test {

namespace fs = std::filesystem;

namespace {

class ExchangingThread final : public LevelSwapper {
 public:
  ExchangingThread(fs::path level, fs::path link)
      : level_(std::move(level)), link_(std::move(link)), thread_([this] { run(); }) {}
  ~ExchangingThread() override {
    stop_ = true;
    pause();
    thread_.join();
  }

  void resume() override { active_ = true; }

  void pause() override {
    active_ = false;
    // Every exchange is made under the lock after a look at active_: once the
    // lock is taken here, none is under way and none follows.
    std::lock_guard lock(mutex_);
    // An odd count leaves the link under the level's name.
    if (swaps_ % 2 != 0 && exchange()) ++swaps_;
  }

  std::uint64_t swaps() const override { return swaps_; }

 private:
  bool exchange() {
    return ::renameat2(AT_FDCWD, level_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0;
  }

  void run() {
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        if (active_) {
          if (exchange()) ++swaps_;
          continue;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  const fs::path level_;
  const fs::path link_;
  std::atomic<bool> active_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> swaps_{0};
  std::mutex mutex_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<LevelSwapper> startLevelSwapper(const fs::path& level, const fs::path& link) {
  // Both names must trade places, and trade back, before the race begins.
  if (::renameat2(AT_FDCWD, level.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0 ||
      ::renameat2(AT_FDCWD, level.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) {
    return nullptr;
  }
  auto swapper = std::make_unique<ExchangingThread>(level, link);
  swapper->pause();
  return swapper;
}

bool plantFolderLink(const fs::path& target, const fs::path& at) {
  std::error_code ec;
  fs::create_directory_symlink(target, at, ec);
  return !ec;
}

}  // namespace korvane::dummies::test
