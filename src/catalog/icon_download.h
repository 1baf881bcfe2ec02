// Downloads of Discord's icons, only as the page asks for them: a few at a time
// on threads of their own, each with a time limit and a cap on its body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/icon_cache.h"
#include "platform/thread.h"

namespace korvane::catalog {

// Discord's image server, the same party as the catalog.
inline constexpr const char* kDiscordIconBase = "https://cdn.discordapp.com/app-icons/";

class IconDownloader {
 public:
  struct Seams {
    // The icon of id under hash is "<baseUrl><id>/<hash>.png?size=64".
    std::string baseUrl = kDiscordIconBase;
    // Per download: connecting, sending, the headers and the body.
    std::chrono::milliseconds timeout{10000};
    std::size_t maxWorkers = 4;
    // Asks past this many waiting push the oldest out: the page asks for what
    // is in view, so the newest ask is the one that matters.
    std::size_t maxQueued = 64;
    // A refused icon is not asked for again within this time.
    std::chrono::milliseconds failureMemory = std::chrono::minutes(10);
    std::size_t maxFailuresKept = 4096;
  };

  IconDownloader(IconCache& cache, Seams seams);
  ~IconDownloader();  // stop() and join()
  IconDownloader(const IconDownloader&) = delete;
  IconDownloader& operator=(const IconDownloader&) = delete;

  // Queues the download of the icon of `id` under `hash` ahead of every other
  // ask, unless it is under way or failed within failureMemory. An ask already
  // queued moves to the front.
  void request(std::string_view id, std::string_view hash);
  // True while the icon of `id` under `hash` is queued or under way.
  bool pending(std::string_view id, std::string_view hash) const;
  // Refuses new asks and drops the waiting ones; downloads under way end within
  // their time limit. Safe from any thread.
  void stop();
  // After stop(): waits for every worker to end.
  void join();

 private:
  void work();
  // True when the icon came and was kept.
  bool fetch(const std::string& id, const std::string& hash) const;
  void rememberFailureLocked(const std::string& key);

  IconCache& cache_;
  const Seams seams_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;  // keys "<id>-<hash>", newest first
  std::set<std::string> underWay_;
  std::map<std::string, std::chrono::steady_clock::time_point> failedAt_;
  std::vector<platform::Thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace korvane::catalog
