#include "core/config.h"

#include <system_error>

#include "core/json_io.h"
#include "platform/anchored_folder.h"
#include "platform/file.h"

namespace korvane::core {

namespace fs = std::filesystem;

Config Config::empty() {
  Config c;
  c.profiles.emplace();
  c.aliases.emplace();
  return c;
}

namespace {

// Destroying a filled tree allocates, and a destructor that cannot allocate ends
// the process: every tree built here is released on the way out instead, so a
// save that runs out of memory is a failed save (the savers run on threads of
// their own).
Json stringListJson(const std::optional<std::vector<std::string>>& list) {
  if (!list) return nullptr;
  Json array = Json::array();
  JsonRelease release(array);
  for (const auto& s : *list) array.push_back(s);
  release.dismiss();
  return array;
}

// Puts `value` under `key`. The slot is made first: should that fail, `value`
// is still the caller's to release; the move itself never allocates.
void putMember(Json& object, const std::string& key, Json& value) {
  Json& slot = object[key];
  slot = std::move(value);
}

void decodeProfile(JsonFieldReader& r, const Json& v, Profile& p) {
  if (v.is_null() || !r.expectObject(v, "profiles")) return;
  JsonFieldReader::forEachMember(v, "name",
                                 [&](const Json& m) { r.readString(m, p.name, "profiles.name"); });
  JsonFieldReader::forEachMember(
      v, "paths", [&](const Json& m) { r.readStringList(m, p.paths, "profiles.paths"); });
}

void decodePlaytime(JsonFieldReader& r, const Json& v, PlaytimeStats& s) {
  if (v.is_null() || !r.expectObject(v, "playtime")) return;
  JsonFieldReader::forEachMember(v, "totalSeconds", [&](const Json& m) {
    r.readInt64(m, s.totalSeconds, "playtime.totalSeconds");
  });
  JsonFieldReader::forEachMember(v, "lastSeconds", [&](const Json& m) {
    r.readInt64(m, s.lastSeconds, "playtime.lastSeconds");
  });
  JsonFieldReader::forEachMember(
      v, "sessions", [&](const Json& m) { r.readInt64(m, s.sessions, "playtime.sessions"); });
  JsonFieldReader::forEachMember(
      v, "lastEnded", [&](const Json& m) { r.readInt64(m, s.lastEnded, "playtime.lastEnded"); });
}

}  // namespace

std::string encodeConfig(const Config& config) {
  Json root = Json::object();
  JsonRelease releaseRoot(root);
  // An object's members are a vector whose growth copies the values (the keys
  // are const): room made first, a full tree is never copied nor left half-copied.
  root.get_ref<Json::object_t&>().reserve(5);
  Json profiles = Json::array();
  JsonRelease releaseProfiles(profiles);
  if (config.profiles) {
    for (const auto& p : *config.profiles) {
      Json item = Json::object();
      JsonRelease releaseItem(item);
      item["name"] = p.name;
      Json paths = stringListJson(p.paths);
      JsonRelease releasePaths(paths);
      putMember(item, "paths", paths);
      profiles.push_back(std::move(item));
    }
  }
  putMember(root, "profiles", profiles);
  Json aliases = Json::object();
  JsonRelease releaseAliases(aliases);
  if (config.aliases) {
    // std::map iterates in byte order, which is the order the file wants.
    for (const auto& [path, alias] : *config.aliases) aliases[path] = alias;
  }
  putMember(root, "aliases", aliases);
  if (config.playtime && !config.playtime->empty()) {
    Json playtime = Json::object();
    JsonRelease releasePlaytime(playtime);
    playtime.get_ref<Json::object_t&>().reserve(config.playtime->size());
    for (const auto& [path, stats] : *config.playtime) {
      // Member by member: an initializer list builds (and on failure destroys)
      // a small array for each pair.
      Json figures = Json::object();
      JsonRelease releaseFigures(figures);
      figures["totalSeconds"] = stats.totalSeconds;
      figures["lastSeconds"] = stats.lastSeconds;
      figures["sessions"] = stats.sessions;
      if (stats.lastEnded != 0) figures["lastEnded"] = stats.lastEnded;
      putMember(playtime, path, figures);
    }
    putMember(root, "playtime", playtime);
  }
  if (!config.language.empty()) root["language"] = config.language;
  if (config.iconDownloads) root["iconDownloads"] = *config.iconDownloads;
  return writeJson(root, 2) + "\n";
}

Result<Config> decodeConfig(std::string_view text) {
  auto doc = parseJsonDocument(text);
  if (!doc) return fail(doc.error());

  Config c = Config::empty();
  JsonFieldReader r;
  if (!doc->is_null() && r.expectObject(*doc, "Config")) {
    JsonFieldReader::forEachMember(*doc, "profiles", [&](const Json& m) {
      if (m.is_null()) return c.profiles.reset();
      if (!r.expectArray(m, "profiles")) return;
      std::vector<Profile> list;
      for (const auto& item : m) decodeProfile(r, item, list.emplace_back());
      c.profiles = std::move(list);
    });
    JsonFieldReader::forEachMember(*doc, "aliases", [&](const Json& m) {
      if (m.is_null()) return c.aliases.reset();
      if (!r.expectObject(m, "aliases")) return;
      if (!c.aliases) c.aliases.emplace();
      for (auto it = m.begin(); it != m.end(); ++it) {
        std::string value;
        r.readString(it.value(), value, "aliases");
        (*c.aliases)[it.key()] = std::move(value);
      }
    });
    JsonFieldReader::forEachMember(*doc, "playtime", [&](const Json& m) {
      if (m.is_null()) return c.playtime.reset();
      if (!r.expectObject(m, "playtime")) return;
      if (!c.playtime) c.playtime.emplace();
      for (auto it = m.begin(); it != m.end(); ++it) {
        PlaytimeStats stats{};
        decodePlaytime(r, it.value(), stats);
        (*c.playtime)[it.key()] = stats;
      }
    });
    JsonFieldReader::forEachMember(*doc, "language",
                                   [&](const Json& m) { r.readString(m, c.language, "language"); });
    JsonFieldReader::forEachMember(*doc, "iconDownloads", [&](const Json& m) {
      if (m.is_null()) return c.iconDownloads.reset();
      bool on = true;
      r.readBool(m, on, "iconDownloads");
      c.iconDownloads = on;
    });
  }
  if (!r.ok()) return fail(*r.error());

  if (!c.profiles) c.profiles.emplace();
  if (!c.aliases) c.aliases.emplace();
  if (!c.playtime) c.playtime.emplace();
  return c;
}

Status saveConfigFile(const fs::path& folder, const Config& config, bool backupCurrent) {
  const std::string temporaryName = std::string(kConfigFileName) + ".tmp";
  const fs::path current = folder / platform::toPath(kConfigFileName);
  const fs::path backup = folder / platform::toPath(std::string(kConfigFileName) + ".bak");

  // Written and moved below the folder held, never through a link: a link
  // planted at the temporary name is removed itself, and one planted again
  // meanwhile makes the exclusive creation fail.
  auto held = platform::AnchoredFolder::open(folder);
  if (!held) return fail(held.error());
  // A crash's leftover or a link goes; anything else stays, and the save fails.
  const auto left = held->entryInfo(temporaryName);
  if (!left) return fail(left.error());
  if (left->kind == platform::EntryKind::Link || left->kind == platform::EntryKind::File) {
    if (auto cleared = held->removeTree(temporaryName); !cleared) return cleared;
  }
  auto temporary = held->createFile(temporaryName, 0600);
  if (!temporary) return fail(temporary.error());
  std::string bytes = encodeConfig(config);
  if (auto written = temporary->writeAll(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      !written) {
    return written;
  }
  // On the disk before the rename, or a crash could leave the name on no content.
  if (auto flushed = temporary->sync(); !flushed) return flushed;

  // Without a current file the backup stays as it is: it may be all that is left.
  if (backupCurrent &&
      platform::entryKind(current, platform::Links::DoNotFollow)
              .value_or(platform::EntryKind::Missing) != platform::EntryKind::Missing) {
    // A second name for the current file, not a move: the current name stays.
    (void)platform::removeEntry(backup);
    if (auto kept = platform::linkOrCopy(current, backup); !kept) return kept;
  }
  // The very file written goes into place; the rename is made durable there.
  auto placed =
      held->place(*temporary, kConfigFileName, platform::AnchoredFolder::Placement::Replace);
  if (!placed) return fail(placed.error());
  return {};
}

}  // namespace korvane::core
