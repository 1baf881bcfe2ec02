#include "dummies/process_windows.h"

#include <optional>
#include <unordered_map>

#include "dummies/runner_template.h"
#include "library/game_library.h"
#include "library/launch.h"
#include "platform/file.h"
#include "platform/long_path.h"
#include "platform/process_list.h"
#include "text/unicode.h"

namespace korvane::dummies {

namespace fs = std::filesystem;

namespace {

// Names compared as the file system compares them: ignoring case where it does
// (Windows), byte for byte elsewhere, so that a second install whose folder
// differs only in case is another place.
bool sameName(std::string_view a, std::string_view b) {
  return platform::fileNamesIgnoreCase() ? text::equalFold(a, b) : a == b;
}

std::string comparable(const std::string& text) {
  return platform::fileNamesIgnoreCase() ? text::toLower(text) : text;
}

// `path`'s levels below `folder` joined by "/", when every level of `folder`
// begins `path`; nothing otherwise.
std::optional<std::string> relativeBelow(const fs::path& folder, const fs::path& path) {
  auto level = path.begin();
  for (const fs::path& expected : folder) {
    if (level == path.end() ||
        !sameName(platform::fromPath(expected), platform::fromPath(*level))) {
      return std::nullopt;
    }
    ++level;
  }
  std::string relative;
  for (; level != path.end(); ++level) {
    if (!relative.empty()) relative += '/';
    relative += platform::fromPath(*level);
  }
  return relative;
}

}  // namespace

bool underDummyGamesRoot(const fs::path& programFolder, std::string_view path) {
  const fs::path games = (programFolder / "games").lexically_normal();
  const std::string prefix =
      comparable(platform::fromPath(games)) + static_cast<char>(fs::path::preferred_separator);
  const fs::path cleaned = platform::toPath(path).lexically_normal();
  if (!comparable(platform::fromPath(cleaned)).starts_with(prefix)) return false;
  const std::optional<std::string> relative = relativeBelow(games, cleaned);
  // The first level must be an application id, with something below it.
  if (!relative || library::gameIDFromPath(*relative).empty()) return false;
  return library::hasExeExtension(path);
}

Result<DummySweep> terminateDummyProcesses(const core::Context& ctx, const FileDigest& digest) {
  const auto templateDigest = digest(templateFilePath(ctx.programFolder));
  if (!templateDigest) {
    return core::failWith(
        core::Message(core::MessageKey::TemplateUnreadable, {templateDigest.error()}),
        templateDigest.error().cause);
  }
  DummySweep sweep;
  // Both sides in their long form: a program folder or a dummy reached through a
  // short name (Windows) is the same place as through its long one.
  const fs::path programFolder = platform::longPathForm(ctx.programFolder);
  // Whether each executable met so far is a runner copy, by its path as the file
  // system compares it: many processes of one dummy cost one digest.
  std::unordered_map<std::string, bool> verdicts;
  auto walked = platform::forEachProcess([&](platform::ListedProcess& process) {
    const std::string image =
        platform::fromPath(platform::longPathForm(platform::toPath(process.imagePath())));
    if (!underDummyGamesRoot(programFolder, image)) return;
    auto [verdict, fresh] = verdicts.try_emplace(comparable(image), false);
    if (fresh) {
      const auto fileDigest = digest(platform::toPath(image));
      verdict->second = fileDigest && trustedRunnerHash(*fileDigest, *templateDigest);
    }
    if (!verdict->second) return;
    if (process.terminate()) {
      ++sweep.terminated;
    } else {
      sweep.failures.push_back(
          core::Message(core::MessageKey::ProcessNotClosed, {std::to_string(process.pid())}));
    }
  });
  if (!walked)
    return core::failWith(core::Message(core::MessageKey::ProcessListFailed, {walked.error()}));
  return sweep;
}

core::ApiResult closeAllDummyWindows(core::Context& ctx) {
  // The sweep ends the table's dummies too: their ends are told as this close's
  // (or the quit's that asked for it), not as ends by themselves.
  core::StopReasonScope reason(core::StopReasonScope::current(core::StopReason::CloseWindows));
  library::markStopping(ctx, core::StopReason::CloseWindows);
  auto swept = terminateDummyProcesses(ctx);
  // Dummies of the running table that the sweep missed (or all of them, when it
  // could not run) are still ended.
  (void)library::stopAll(ctx);
  if (!swept) {
    return core::failure(core::Message(core::MessageKey::InspectWindowsFailed, {swept.error()}));
  }
  core::ApiResult reply;
  reply.ok = swept->failures.empty();
  reply.say(core::Message(core::MessageKey::WindowsClosed, {std::to_string(swept->terminated)}));
  reply.setDetails(std::move(swept->failures));
  return reply;
}

}  // namespace korvane::dummies
