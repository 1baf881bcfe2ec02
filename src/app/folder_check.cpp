#include "app/folder_check.h"

#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/anchored_folder.h"
#include "platform/file.h"
#include "platform/message_box.h"

namespace korvane::app {

Status checkFolderWritable(const std::filesystem::path& folder) {
  auto held = platform::AnchoredFolder::open(folder);
  if (!held) return fail(held.error());
  // A check a killed run left behind: the folder is this run's alone by now.
  std::vector<std::string> leftovers;
  (void)held->list([&](const platform::FolderEntry& entry) {
    const std::string name = platform::fromPath(entry.name);
    if (entry.kind == platform::EntryKind::File &&
        platform::isTemporaryFileName(name, kWriteCheckPrefix))
      leftovers.push_back(name);
  });
  for (const std::string& name : leftovers) {
    if (auto leftover = held->openFile(name, /*forRemoval=*/true)) (void)held->remove(*leftover);
  }
  auto file = held->createTemporary(kWriteCheckPrefix, 0644);
  if (!file) return fail(file.error());
  // Written and flushed too: a full volume lets a file be made, not filled.
  constexpr std::uint8_t kBytes[] = {'k', 'o', 'r', 'v', 'a', 'n', 'e', '\n'};
  Status written = file->writeAll(kBytes);
  if (written) written = file->sync();
  auto removed = held->remove(*file);
  if (!written) return written;
  if (!removed) return fail(removed.error());
  return {};
}

std::string unwritableFolderLine(const Error& error) {
  return "Écriture impossible dans le dossier de Korvane (" + error.text +
         ") : " + core::Message(core::MessageKey::FolderUnwritable).french();
}

void warnUnwritableFolder(core::Language language) {
  std::string text = core::Message(core::MessageKey::FolderUnwritable).render(language);
  try {
    std::thread([text = std::move(text)] { platform::showMessageBox("Korvane", text); }).detach();
  } catch (const std::system_error&) {
    // Out of threads: the log has said it already.
  }
}

}  // namespace korvane::app
