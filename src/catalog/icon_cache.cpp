#include "catalog/icon_cache.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "catalog/icon_check.h"

namespace korvane::catalog {

namespace {

constexpr std::string_view kIconSuffix = ".png";

// The id and hash a file name of the cache stands for, when it is one.
std::optional<std::pair<std::string, std::string>> parseIconFileName(std::string_view name) {
  if (!name.ends_with(kIconSuffix)) return std::nullopt;
  name.remove_suffix(kIconSuffix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view id = name.substr(0, dash);
  const std::string_view hash = name.substr(dash + 1);
  if (!isIconId(id) || !isIconHash(hash)) return std::nullopt;
  return std::pair{std::string(id), std::string(hash)};
}

// The whole file, when it holds at most kMaxIconBytes: nothing past that is read.
std::optional<std::string> readBounded(platform::AnchoredFile& file) {
  auto size = file.size();
  if (!size || *size > kMaxIconBytes) return std::nullopt;
  std::string bytes;
  std::array<std::uint8_t, 16 * 1024> chunk;
  for (;;) {
    auto got = file.read(chunk);
    if (!got) return std::nullopt;
    if (*got == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(chunk.data()), *got);
    // The file may have grown since its size was read.
    if (bytes.size() > kMaxIconBytes) return std::nullopt;
  }
}

}  // namespace

std::string iconFileName(std::string_view id, std::string_view hash) {
  return std::string(id) + "-" + std::string(hash) + std::string(kIconSuffix);
}

IconCache::IconCache(Seams seams) : seams_(std::move(seams)) {}

Result<platform::AnchoredFolder> IconCache::openIcons(platform::MissingLevels missing) const {
  if (seams_.programFolder.empty()) return fail("no program folder");
  auto program = platform::AnchoredFolder::open(seams_.programFolder);
  if (!program) return fail(program.error());
  return program->openFolder(kIconFolder, missing);
}

void IconCache::seedLocked() {
  if (seeded_) return;
  seeded_ = true;
  auto icons = openIcons(platform::MissingLevels::Fail);
  if (!icons) return;
  std::vector<std::string> names;
  (void)icons->list([&names](const platform::FolderEntry& entry) {
    if (entry.kind == platform::EntryKind::File) names.push_back(platform::fromPath(entry.name));
  });

  struct Found {
    std::chrono::system_clock::time_point modified;
    std::string name;
    std::string id;
    std::string hash;
    std::uint64_t bytes;
  };
  std::vector<Found> found;
  for (const std::string& name : names) {
    auto parsed = parseIconFileName(name);
    if (!parsed) continue;
    auto file = icons->openFile(name);
    if (!file) continue;
    auto size = file->size();
    auto modified = file->modificationTime();
    if (!size || !modified) continue;
    found.push_back({*modified, name, parsed->first, parsed->second, *size});
  }
  // Oldest first, so that the uses counted afterwards follow the files' times.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return std::tie(a.modified, a.name) < std::tie(b.modified, b.name);
  });
  for (Found& f : found) {
    if (auto older = kept_.find(f.id); older != kept_.end()) {
      // Two hashes of one id: the newer file stands, the older goes.
      (void)icons->removeFile(iconFileName(f.id, older->second.hash));
      forgetLocked(f.id);
    }
    kept_[f.id] = Kept{std::move(f.hash), f.bytes, ++uses_};
    total_ += f.bytes;
  }
}

void IconCache::forgetLocked(const std::string& id) {
  auto it = kept_.find(id);
  if (it == kept_.end()) return;
  total_ -= std::min(total_, it->second.bytes);
  kept_.erase(it);
}

std::optional<std::string> IconCache::read(std::string_view id, std::string_view hash) {
  if (!isIconId(id) || !isIconHash(hash)) return std::nullopt;
  std::lock_guard lock(lock_);
  seedLocked();
  auto icons = openIcons(platform::MissingLevels::Fail);
  if (!icons) return std::nullopt;
  const std::string name = iconFileName(id, hash);
  const std::string key(id);
  platform::AnchorRefusal refusal = platform::AnchorRefusal::None;
  auto file = icons->openFile(name, false, &refusal);
  if (!file) {
    if (refusal == platform::AnchorRefusal::Missing) {
      if (auto it = kept_.find(key); it != kept_.end() && it->second.hash == hash) {
        forgetLocked(key);
      }
    }
    return std::nullopt;
  }
  // Checked as read now: another program may have changed the file since it was
  // written.
  auto bytes = readBounded(*file);
  file = platform::AnchoredFile();
  if (!bytes || checkIcon(*bytes) != IconVerdict::Good) {
    (void)icons->removeFile(name);
    if (auto it = kept_.find(key); it != kept_.end() && it->second.hash == hash) forgetLocked(key);
    return std::nullopt;
  }
  auto it = kept_.find(key);
  if (it == kept_.end() || it->second.hash != hash) {
    // Put there by another program since the start: counted from now on.
    forgetLocked(key);
    it = kept_.emplace(key, Kept{std::string(hash), bytes->size(), 0}).first;
    total_ += bytes->size();
  }
  it->second.lastUse = ++uses_;
  return bytes;
}

Status IconCache::store(std::string_view id, std::string_view hash, std::string_view bytes) {
  if (!isIconId(id) || !isIconHash(hash)) return fail("not an icon name");
  if (checkIcon(bytes) != IconVerdict::Good) return fail("not an acceptable icon");
  std::lock_guard lock(lock_);
  seedLocked();
  auto icons = openIcons(platform::MissingLevels::Create);
  if (!icons) return fail(icons.error());

  const std::string name = iconFileName(id, hash);
  {
    // Removed with `file` on every way out that does not place it.
    auto file = icons->createTemporary(kIconTemporaryPrefix, 0644);
    if (!file) return fail(file.error());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (auto ok = file->writeAll(std::span(data, bytes.size())); !ok) return fail(ok.error());
    if (auto ok = file->sync(); !ok) return fail(ok.error());
    auto placed = icons->place(*file, name, platform::AnchoredFolder::Placement::Replace);
    if (!placed) return fail(placed.error());
  }

  const std::string key(id);
  if (auto it = kept_.find(key); it != kept_.end()) {
    if (it->second.hash != hash) (void)icons->removeFile(iconFileName(key, it->second.hash));
    forgetLocked(key);
  }
  kept_.emplace(key, Kept{std::string(hash), bytes.size(), ++uses_});
  total_ += bytes.size();
  evictLocked(*icons, key);
  return {};
}

void IconCache::evictLocked(const platform::AnchoredFolder& icons, const std::string& keep) {
  while (total_ > seams_.maxBytes) {
    auto oldest = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->first == keep) continue;
      if (oldest == kept_.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    if (oldest == kept_.end()) return;
    (void)icons.removeFile(iconFileName(oldest->first, oldest->second.hash));
    forgetLocked(oldest->first);
  }
}

}  // namespace korvane::catalog
