#include "dummies/runner_template.h"

#include "embedded/runner_template.h"
#include "platform/file.h"

namespace korvane::dummies {

namespace fs = std::filesystem;

std::span<const std::uint8_t> builtInRunnerTemplate() {
  return embedded::runner_template();
}

fs::path templateFilePath(const fs::path& programFolder) {
  return programFolder / "data" / "src-win.exe";
}

Status ensureRunnerTemplate(const fs::path& programFolder,
                            std::span<const std::uint8_t> runnerTemplate) {
  if (runnerTemplate.size() < kMinRunnerTemplateSize)
    return fail("modèle de fenêtre intégré absent");
  const fs::path path = templateFilePath(programFolder);

  // A link to a regular file counts as a regular file.
  auto existing = platform::entryKind(path, platform::Links::Follow);
  if (!existing) return fail(existing.error());
  if (*existing == platform::EntryKind::File) return {};
  if (*existing != platform::EntryKind::Missing)
    return fail("chemin du modèle existant non standard");

  if (auto made = platform::makeDirectories(path.parent_path(), 0755); !made) return made;
  // Written whole under a temporary name first: a crash at first start must not
  // leave a truncated template that every later dummy would copy.
  auto placed = platform::writeFileAtomically(
      path, 0755, platform::PendingFile::Placement::NeverReplace,
      [&](platform::File& file) { return file.writeAll(runnerTemplate); });
  if (!placed) return fail(placed.error());
  if (!*placed) {
    return fail(platform::fileError("create", path, std::make_error_code(std::errc::file_exists)));
  }
  return {};
}

}  // namespace korvane::dummies
