#include "app/leftover_cleanup.h"

#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/app_window.h"
#include "catalog/icon_cache.h"
#include "dummies/dummy_creation.h"
#include "dummies/rebrand.h"
#include "platform/anchored_folder.h"
#include "platform/browser_profile.h"
#include "platform/file.h"
#include "platform/temp_folder.h"

namespace korvane::app {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Dummies lie a few levels below `games`; a deeper tree is someone else's.
constexpr int kMaxDepth = 64;

bool isDummyLeftoverName(std::string_view name) {
  for (std::string_view prefix :
       {dummies::kCopyTemporaryPrefix, dummies::kRebrandTemporaryPrefix}) {
    if (platform::isTemporaryFileName(name, prefix)) return true;
  }
  return false;
}

struct Sweep {
  bool (*isLeftoverName)(std::string_view);
  int maxDepth;
  Clock::time_point before;
  const std::stop_token& stop;
};

void sweep(const platform::AnchoredFolder& folder, int depth, const Sweep& how, int& removed) {
  // Listed whole first: the folder is not changed while it is read.
  std::vector<platform::FolderEntry> entries;
  (void)folder.list([&](const platform::FolderEntry& entry) { entries.push_back(entry); });
  for (const auto& entry : entries) {
    if (how.stop.stop_requested()) return;
    const std::string name = platform::fromPath(entry.name);
    if (entry.kind == platform::EntryKind::Folder) {
      if (depth >= how.maxDepth) continue;
      // Refused when the level has become a link meanwhile.
      if (auto inner = folder.openFolder(name)) sweep(*inner, depth + 1, how, removed);
    } else if (entry.kind == platform::EntryKind::File && how.isLeftoverName(name)) {
      // The age is read from the very file that is then removed.
      auto file = folder.openFile(name, /*forRemoval=*/true);
      if (!file) continue;
      auto changed = file->modificationTime();
      if (!changed || *changed >= how.before) continue;
      if (auto gone = folder.remove(*file); gone && *gone) ++removed;
    }
  }
}

}  // namespace

int removeLeftoverTemporaryFiles(const fs::path& gamesFolder, Clock::time_point before,
                                 const std::stop_token& stop) {
  auto games = platform::AnchoredFolder::open(gamesFolder);
  if (!games) return 0;
  int removed = 0;
  sweep(*games, 0, Sweep{isDummyLeftoverName, kMaxDepth, before, stop}, removed);
  return removed;
}

int removeLeftoverIconFiles(const fs::path& programFolder, Clock::time_point before,
                            const std::stop_token& stop) {
  auto program = platform::AnchoredFolder::open(programFolder);
  if (!program) return 0;
  // Never through a link put in the folder's place.
  auto icons = program->openFolder(catalog::kIconFolder);
  if (!icons) return 0;
  int removed = 0;
  sweep(*icons, 0,
        Sweep{[](std::string_view name) {
                return platform::isTemporaryFileName(name, catalog::kIconTemporaryPrefix);
              },
              0, before, stop},
        removed);
  return removed;
}

int removeStaleProfiles(const fs::path& temporaryFolder, Clock::time_point before,
                        const std::stop_token& stop) {
  // Held for the whole clean-up: every profile is emptied below it, level by
  // level, so a level swapped for a link is removed itself, never entered.
  auto temporary = platform::AnchoredFolder::open(temporaryFolder);
  if (!temporary) return 0;
  std::vector<std::string> names;
  (void)temporary->list([&](const platform::FolderEntry& entry) {
    if (entry.kind == platform::EntryKind::Folder &&
        platform::fromPath(entry.name).starts_with(kProfileFolderPrefix)) {
      names.push_back(platform::fromPath(entry.name));
    }
  });
  int removed = 0;
  for (const auto& name : names) {
    if (stop.stop_requested()) break;
    if (!platform::isStaleBrowserProfile(temporaryFolder / platform::toPath(name), before))
      continue;
    // A folder a browser still holds files in cannot go; it is left for later.
    if (temporary->removeTree(name)) ++removed;
  }
  return removed;
}

LeftoverCounts cleanLeftovers(const fs::path& programFolder,
                              const std::function<void(const std::string&)>& log,
                              const std::stop_token& stop) {
  const auto before = Clock::now() - kLeftoverAge;
  LeftoverCounts counts;
  counts.temporaryFiles = removeLeftoverTemporaryFiles(programFolder / "games", before, stop);
  counts.temporaryFiles += removeLeftoverIconFiles(programFolder, before, stop);
  if (auto temporary = platform::temporaryFolder()) {
    counts.profiles = removeStaleProfiles(*temporary, before, stop);
  }
  if (counts.temporaryFiles > 0 || counts.profiles > 0) {
    log("Nettoyage au démarrage : " + std::to_string(counts.temporaryFiles) +
        " fichier(s) temporaire(s), " + std::to_string(counts.profiles) + " profil(s) supprimé(s)");
  }
  return counts;
}

std::jthread startLeftoverCleanup(fs::path programFolder,
                                  std::function<void(const std::string&)> log) {
  try {
    return std::jthread(
        [programFolder = std::move(programFolder), log = std::move(log)](std::stop_token stop) {
          (void)cleanLeftovers(programFolder, log, stop);
        });
  } catch (const std::system_error&) {
    // An empty jthread owns no thread, so the caller can destroy it without a join.
    return {};
  }
}

}  // namespace korvane::app
