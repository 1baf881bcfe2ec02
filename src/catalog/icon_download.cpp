#include "catalog/icon_download.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "catalog/icon_check.h"
#include "platform/http_client.h"

namespace korvane::catalog {

namespace {

using Clock = std::chrono::steady_clock;

std::string keyOf(std::string_view id, std::string_view hash) {
  return std::string(id) + "-" + std::string(hash);
}

}  // namespace

IconDownloader::IconDownloader(IconCache& cache, Seams seams)
    : cache_(cache), seams_(std::move(seams)) {}

IconDownloader::~IconDownloader() {
  stop();
  join();
}

void IconDownloader::request(std::string_view id, std::string_view hash) {
  if (!isIconId(id) || !isIconHash(hash)) return;
  const std::string key = keyOf(id, hash);
  std::lock_guard lock(mu_);
  if (stopping_ || underWay_.contains(key)) return;
  if (auto failed = failedAt_.find(key); failed != failedAt_.end()) {
    if (Clock::now() - failed->second < seams_.failureMemory) return;
    failedAt_.erase(failed);
  }
  if (auto queued = std::find(queue_.begin(), queue_.end(), key); queued != queue_.end()) {
    queue_.erase(queued);
  }
  queue_.push_front(key);
  if (queue_.size() > seams_.maxQueued) queue_.pop_back();
  if (idle_ == 0 && threads_.size() < seams_.maxWorkers) {
    // Without a thread to spare the ask waits for one already there.
    if (auto thread = platform::Thread::start([this] { work(); })) {
      threads_.push_back(std::move(*thread));
    }
  }
  wake_.notify_one();
}

bool IconDownloader::pending(std::string_view id, std::string_view hash) const {
  const std::string key = keyOf(id, hash);
  std::lock_guard lock(mu_);
  return underWay_.contains(key) || std::find(queue_.begin(), queue_.end(), key) != queue_.end();
}

void IconDownloader::stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  queue_.clear();
  wake_.notify_all();
}

void IconDownloader::join() {
  std::vector<platform::Thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (platform::Thread& thread : threads) thread.join();
}

void IconDownloader::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    const std::string key = std::move(queue_.front());
    queue_.pop_front();
    underWay_.insert(key);
    lock.unlock();
    const auto dash = key.find('-');
    bool kept = false;
    try {
      kept = fetch(key.substr(0, dash), key.substr(dash + 1));
    } catch (const std::exception&) {
      // Out of memory: this icon is lost, the process is not.
    }
    lock.lock();
    underWay_.erase(key);
    if (!kept) rememberFailureLocked(key);
  }
}

bool IconDownloader::fetch(const std::string& id, const std::string& hash) const {
  platform::HttpGetOptions options;
  options.timeout = seams_.timeout;
  options.maxBodyBytes = kMaxIconBytes;
  options.readBodyOnlyForStatus = 200;
  options.headers = {{"User-Agent", "Korvane/2.0"}, {"Accept", "image/png"}};
  auto reply = platform::httpGet(seams_.baseUrl + id + "/" + hash + ".png?size=64", options);
  // A redirect is an answer like any other: not 200, so refused.
  if (!reply || reply->status != 200 || reply->truncated || reply->interrupted) return false;
  if (checkIcon(reply->body) != IconVerdict::Good) return false;
  return cache_.store(id, hash, reply->body).has_value();
}

void IconDownloader::rememberFailureLocked(const std::string& key) {
  const auto now = Clock::now();
  if (failedAt_.size() >= seams_.maxFailuresKept) {
    std::erase_if(failedAt_,
                  [&](const auto& entry) { return now - entry.second >= seams_.failureMemory; });
  }
  if (failedAt_.size() >= seams_.maxFailuresKept) {
    auto oldest =
        std::min_element(failedAt_.begin(), failedAt_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    failedAt_.erase(oldest);
  }
  failedAt_[key] = now;
}

}  // namespace korvane::catalog
