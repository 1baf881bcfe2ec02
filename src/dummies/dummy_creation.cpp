#include "dummies/dummy_creation.h"

#include <vector>

#include "catalog/executable_path.h"
#include "dummies/runner_template.h"
#include "library/game_library.h"
#include "library/library_index.h"
#include "platform/anchored_folder.h"
#include "platform/file.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace korvane::dummies {

namespace fs = std::filesystem;

std::optional<core::Message> dummyPathRefusal(const fs::path& dummy,
                                              const platform::PathLimits& limits) {
  const auto past = platform::pathPastLimits(dummy, limits);
  if (!past) return std::nullopt;
  const std::string length = std::to_string(past->length);
  const std::string limit = std::to_string(past->limit);
  if (past->whole) {
    return core::Message(core::MessageKey::DummyPathTooLong,
                         {length, limit, platform::fromPath(dummy)});
  }
  return core::Message(core::MessageKey::DummyNameTooLong,
                       {length, limit, platform::fromPath(past->name)});
}

Result<bool> copyRunner(const fs::path& programFolder, std::string_view gamePath,
                        const platform::PathLimits& limits) {
  const fs::path target = dummyPath(programFolder, gamePath);
  if (auto refusal = dummyPathRefusal(target, limits)) return core::failWith(std::move(*refusal));
  auto existing = platform::entryKind(target, platform::Links::Follow);
  if (!existing) return fail(existing.error());
  if (*existing != platform::EntryKind::Missing) return false;

  auto source = platform::File::open(templateFilePath(programFolder), platform::OpenMode::Read);
  if (!source) {
    return core::failWith(core::Message(core::MessageKey::TemplateFileMissing, {source.error()}),
                          source.error().cause);
  }
  // "games" itself may be a link, the user's own; below it every level is made
  // or opened from the one above and none may be a link, or the new file could
  // land anywhere.
  if (auto made = platform::makeDirectories(programFolder / "games", 0755); !made)
    return fail(made.error());
  auto games = platform::AnchoredFolder::open(programFolder / "games");
  if (!games) return fail(games.error());
  const std::size_t slash = gamePath.rfind('/');
  if (slash == std::string_view::npos)
    return fail(
        platform::fileError("create", target, std::make_error_code(std::errc::invalid_argument)));
  const std::string_view name = gamePath.substr(slash + 1);
  const auto outside = [&] {
    return core::failWith(
        core::Message(core::MessageKey::OutsideGamesFolder, {std::string(gamePath)}));
  };
  platform::AnchorRefusal refusal = platform::AnchorRefusal::None;
  auto folder =
      games->openFolder(gamePath.substr(0, slash), platform::MissingLevels::Create, &refusal);
  if (!folder) {
    if (refusal == platform::AnchorRefusal::Link) return outside();
    return fail(folder.error());
  }
  auto standing = folder->entryInfo(name);
  if (!standing) return fail(standing.error());
  if (standing->kind == platform::EntryKind::Link) return outside();
  if (standing->kind != platform::EntryKind::Missing) return false;

  // The copy is made under a temporary name in the held folder and moved into
  // place only when complete, so a crash never leaves a truncated dummy under the
  // game's name; the move never replaces, so of two simultaneous adds exactly one
  // creates the file. 0755: on Linux a dummy that is not executable could never
  // be launched.
  auto dest = folder->createTemporary(kCopyTemporaryPrefix, 0755);
  if (!dest) return fail(dest.error());

  bool copied = true;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = source->read(buffer);
    if (!n) {
      copied = false;
      break;
    }
    if (*n == 0) break;
    if (!dest->writeAll(std::span(buffer.data(), *n))) {
      copied = false;
      break;
    }
  }
  if (!copied || !dest->sync()) return core::failWith(core::MessageKey::TemplateCopyFailed);
  auto placed = folder->place(*dest, name, platform::AnchoredFolder::Placement::NeverReplace);
  if (!placed) return fail(placed.error());
  return *placed;  // false: another request was first
}

core::ApiResult addGame(core::Context& ctx, const core::Payload& request) {
  const std::string name = text::trimSpace(request.name);
  const std::string id = text::trimSpace(request.id);
  if (!library::isNumeric(id)) {
    return core::failure(core::MessageKey::DiscordIdDigits);
  }
  const std::size_t length = text::codePointCount(name);
  if (length < 2 || length > 90) return core::failure(core::MessageKey::GameNameLength);

  auto exe = catalog::safeExecutablePath(request.exe);
  if (!exe) return core::failure(exe.error());
  // The checked path has no empty, "." or ".." level, so the join is already clean.
  const std::string gamePath = id + "/" + *exe;

  auto created = copyRunner(ctx.programFolder, gamePath, ctx.pathLimits);
  if (!created) return core::failure(created.error());
  // Where names ignore case, "dup.EXE" may have found "Dup.exe" (or an existing
  // "Bin" folder taken "bin"): the name goes under the path the library shows.
  const std::string recordedPath =
      platform::diskSpelling(ctx.programFolder / "games", gamePath).value_or(gamePath);
  // The next reply shows the new dummy, whenever the watcher hears of it.
  library::noteOwnWrite(ctx, recordedPath);

  Status saved;
  {
    std::lock_guard lock(ctx.stateLock);
    if (!ctx.config.aliases) ctx.config.aliases.emplace();
    (*ctx.config.aliases)[recordedPath] = name;
    saved = core::saveConfigLocked(ctx);
  }
  if (!saved) {
    return core::failure(core::Message(core::MessageKey::GameNameNotSaved, {saved.error()}));
  }
  if (*created) return core::success(core::Message(core::MessageKey::GameAdded, {name}));
  return core::success(core::MessageKey::GameAlreadyPresent);
}

}  // namespace korvane::dummies
