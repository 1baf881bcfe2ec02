#include "catalog/catalog_import.h"

#include <string>
#include <utility>
#include <vector>

#include "catalog/import_plan.h"
#include "dummies/dummy_creation.h"
#include "library/library_index.h"
#include "platform/file.h"

namespace korvane::catalog {

namespace {

// Failures past this many are counted in the message but not told one by one.
constexpr std::size_t kMaxFailureLines = 8;

}  // namespace

core::ApiResult importCatalogGames(core::Context& ctx, CatalogCache& catalog,
                                   std::span<const core::CatalogChoice> choices) {
  if (choices.empty()) return core::failure(core::MessageKey::ImportNothingSelected);
  if (choices.size() > kMaxImportBatch) return core::failure(core::MessageKey::ImportTooMany);
  if (auto ready =
          catalog.ensureCatalog(false, [&ctx](const std::string& line) { ctx.log.log(line); });
      !ready)
    return core::failure(ready.error());
  // The loaded catalog is never changed, so the snapshot is read without the lock.
  const CatalogSnapshot snapshot = catalog.snapshot();
  const std::vector<PlannedDummy> planned =
      snapshot.catalog ? planDummies(*snapshot.catalog, choices) : std::vector<PlannedDummy>{};
  if (planned.empty()) return core::failure(core::MessageKey::ImportNoExecutable);

  int added = 0;
  int existing = 0;
  core::Json acceptedIds = core::Json::array();
  std::vector<std::pair<std::string, std::string>> names;  // game path, catalog name
  std::vector<core::Message> details;
  const auto games = ctx.programFolder / "games";
  for (const PlannedDummy& dummy : planned) {
    auto created = dummies::copyRunner(ctx.programFolder, dummy.gamePath, ctx.pathLimits);
    if (!created) {
      if (details.size() < kMaxFailureLines)
        details.push_back(
            core::Message(core::MessageKey::ItemFailure, {dummy.entry->name, created.error()}));
      continue;
    }
    ++(*created ? added : existing);
    acceptedIds.push_back(dummy.entry->id);
    // Where names ignore case an existing dummy may be spelled otherwise: the name
    // goes under the path the library shows.
    std::string recorded = platform::diskSpelling(games, dummy.gamePath).value_or(dummy.gamePath);
    library::noteOwnWrite(ctx, recorded);
    names.emplace_back(std::move(recorded), dummy.entry->name);
  }

  if (!names.empty()) {
    Status saved;
    {
      std::lock_guard lock(ctx.stateLock);
      if (!ctx.config.aliases) ctx.config.aliases.emplace();
      for (auto& [path, name] : names) (*ctx.config.aliases)[path] = name;
      saved = core::saveConfigLocked(ctx);
    }
    if (!saved) details.push_back(core::Message(core::MessageKey::NamesNotSaved, {saved.error()}));
  }

  core::ApiResult result;
  result.ok = details.empty();
  result.say(core::Message(core::MessageKey::ImportSummary,
                           {std::to_string(added), std::to_string(existing)}));
  result.setDetails(std::move(details));
  core::Json state = core::Json::object();
  state["added"] = added;
  state["existing"] = existing;
  state["accepted"] = added + existing;
  state["acceptedIds"] = std::move(acceptedIds);
  result.state = std::move(state);
  return result;
}

}  // namespace korvane::catalog
