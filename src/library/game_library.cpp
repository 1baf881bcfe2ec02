#include "library/game_library.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "library/known_game_names.h"
#include "platform/file.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace korvane::library {
namespace {

namespace fs = std::filesystem;

// Empty levels are kept: "a//b" gives "a", "" and "b", and an empty path gives one empty level.
// The result therefore has at least one element, which lets callers use front() and back()
// unchecked.
std::vector<std::string> splitLevels(std::string_view path) {
  std::vector<std::string> levels;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    // On the last level `slash` is npos; the count is then still larger than what remains, and
    // substr cuts it to the end of the text.
    levels.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return levels;
    start = slash + 1;
  }
}

std::string toSlashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Text before the last dot; the whole text when it has none.
std::string_view withoutExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// One pass from left to right: text that a removal brings together is not searched again. `what`
// must not be empty, since an empty match would never move `start` forward.
void removeAll(std::string& s, std::string_view what) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(what, start)) != std::string::npos; start = at + what.size()) {
    out.append(s, start, at - start);
  }
  out.append(s, start);
  s = std::move(out);
}

std::string joinLevels(std::span<const std::string> levels, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i > 0) out += separator;
    out += levels[i];
  }
  return out;
}

}  // namespace

std::optional<Game> scannedGame(std::string path) {
  std::vector<std::string> levels = splitLevels(path);
  // The size test refuses an executable lying directly in "games", which has no folder level to
  // carry an id.
  if (levels.size() < 2 || !isNumeric(levels.front())) return std::nullopt;
  std::span<const std::string> rest(levels.begin() + 1, levels.end());
  Game game;
  game.name = autoName(levels.front(), rest);
  game.detail = joinLevels(rest, " / ");
  // Moved only now, and harmless to `rest`, which views the copies in `levels` rather than `path`.
  game.path = std::move(path);
  return game;
}

std::string slashPath(std::string_view path) {
  return toSlashes(path);
}

bool hasExeExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && text::equalFold(name.substr(dot), ".exe");
}

core::Json Game::toJson() const {
  return core::Json{{"path", path},
                    {"name", name},
                    {"detail", detail},
                    {"running", running},
                    {"sessionSeconds", sessionSeconds},
                    {"totalSeconds", totalSeconds},
                    {"lastSeconds", lastSeconds},
                    {"sessions", sessions},
                    {"lastEnded", lastEnded}};
}

std::filesystem::path dummyPath(const std::filesystem::path& programFolder,
                                std::string_view gamePath) {
  return (programFolder / "games" / platform::toPath(gamePath)).make_preferred();
}

GameMap listGameMap(const fs::path& programFolder) {
  GameMap games;
  struct Pending {
    fs::path folder;
    std::string relative;  // "" for the root, else "a/b" in UTF-8
  };
  // An explicit stack keeps a deeply nested tree from exhausting the call stack.
  std::vector<Pending> stack;
  stack.push_back({programFolder / platform::toPath("games"), ""});
  while (!stack.empty()) {
    // Taken off the stack before the listing starts, because the callback pushes sub-folders onto
    // the same stack and would invalidate a reference to its top.
    Pending current = std::move(stack.back());
    stack.pop_back();
    // A folder that cannot be read is left out with its contents; so is the rest
    // of a folder whose listing breaks off. Links are never followed.
    (void)platform::listFolder(current.folder, [&](const platform::FolderEntry& entry) {
      std::string name = platform::fromPath(entry.name);
      std::string relative = current.relative.empty() ? name : current.relative + "/" + name;
      if (entry.kind == platform::EntryKind::Folder) {
        stack.push_back({current.folder / entry.name, std::move(relative)});
      } else if (entry.kind == platform::EntryKind::File && hasExeExtension(name)) {
        if (auto game = scannedGame(toSlashes(relative))) {
          // The key needs its own copy, as the entry it comes from is moved into the map by the
          // next call.
          std::string key = game->path;
          games.insert_or_assign(std::move(key), std::move(*game));
        }
      }
    });
  }
  return games;
}

std::vector<std::string> uniquePaths(const GameMap& games, std::span<const std::string> paths) {
  std::vector<std::string> selected;
  // These views point into the caller's `paths`, which does not change here; views into `selected`
  // could dangle when that vector grows.
  std::set<std::string_view> seen;
  for (const std::string& path : paths) {
    if (games.contains(path) && seen.insert(path).second) selected.push_back(path);
  }
  return selected;
}

// The reference points into `config` or `game`, so it holds only while both stay alive and
// unchanged. launch copies the name while it still holds the state lock.
const std::string& displayName(const core::Config& config, const Game& game) {
  if (config.aliases) {
    auto alias = config.aliases->find(game.path);
    if (alias != config.aliases->end() && !alias->second.empty()) return alias->second;
  }
  return game.name;
}

bool isNumeric(std::string_view text) {
  // Twenty-five digits do not fit in 64 bits, so the text is checked digit by digit and never
  // parsed.
  if (text.size() < 10 || text.size() > 25) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string gameIDFromPath(std::string_view path) {
  return std::string(gameIDInPath(path));
}

std::string_view gameIDInPath(std::string_view path) {
  // The first level, read in place: the search and the state read every
  // playtime record through here.
  const std::size_t separator = path.find_first_of("/\\");
  if (separator == std::string_view::npos) return {};
  const std::string_view first = path.substr(0, separator);
  return isNumeric(first) ? first : std::string_view{};
}

std::string autoName(std::string_view id, std::span<const std::string> levels) {
  const auto& known = knownGameNames();
  if (auto it = known.find(std::string(id)); it != known.end()) return it->second;
  // With a single level there is only the file name. Only the first folder is considered:
  // "bin/win64/foo_bar.exe" skips "bin", does not try "win64", and becomes "Foo Bar" from the file
  // name.
  if (levels.size() > 1 && !isGeneric(levels.front())) return prettify(levels.front());
  if (levels.empty()) return prettify("");
  return prettify(withoutExtension(levels.back()));
}

bool isGeneric(std::string_view folderName) {
  static constexpr std::string_view kGeneric[] = {"bin",    "win64", "steam",  "launcher",
                                                  "client", "game",  "content"};
  // The whole name is compared, so "Bin" is generic but "binaries" is not.
  std::string lower = text::toLower(folderName);
  for (std::string_view g : kGeneric) {
    if (lower == g) return true;
  }
  return false;
}

std::string prettify(std::string_view name) {
  // The extension counts only when its dot lies in the last path level.
  std::size_t dot = name.rfind('.');
  std::size_t separator = name.find_last_of("/\\");
  if (dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator)) {
    name = name.substr(0, dot);
  }
  std::string s(name);
  for (char& c : s) {
    if (c == '_' || c == '-') c = ' ';
  }
  // Must follow the loop above, since the marker is spelled with a space: "Foo-Win64-Shipping"
  // becomes "Foo Win64 Shipping", then "Foo " and, once trimmed, "Foo". Only these two spellings
  // are removed.
  removeAll(s, "win64 shipping");
  removeAll(s, "Win64 Shipping");
  s = text::trimSpace(s);
  // Reached when nothing but separators or the marker was there, as with "Win64-Shipping.exe".
  if (s.empty()) return "Jeu sans nom";

  // Upper-case the first letter of each word. Everything else keeps its bytes,
  // ill-formed ones included.
  std::string out;
  out.reserve(s.size());
  bool atWordStart = true;
  std::string_view rest = s;
  while (!rest.empty()) {
    text::DecodedRune r = text::decodeRune(rest);
    bool space = text::isSpace(r.codePoint);
    // An ill-formed byte decodes to the replacement character; sending it to the other branch
    // copies the original byte instead of writing that character out.
    if (atWordStart && !space && r.codePoint != text::kReplacementChar) {
      text::appendUtf8(out, text::toUpper(r.codePoint));
    } else {
      out.append(rest.substr(0, r.size));
    }
    atWordStart = space;
    rest.remove_prefix(r.size);
  }
  return out;
}

}  // namespace korvane::library
