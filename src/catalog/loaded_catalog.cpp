#include "catalog/loaded_catalog.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "catalog/executable_path.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace korvane::catalog {

namespace {

// `name` from its first letter or digit; a bracketed group at the start is left
// out whole when `skipGroup`.
std::string_view fromFirstLetter(std::string_view name, bool skipGroup) {
  while (!name.empty()) {
    const char open = name.front();
    if (skipGroup && (open == '(' || open == '[')) {
      skipGroup = false;
      const std::size_t close = name.find(open == '(' ? ')' : ']');
      if (close != std::string_view::npos) {
        name.remove_prefix(close + 1);
        continue;
      }
    }
    const text::DecodedRune rune = text::decodeRune(name);
    if (text::isLetterOrDigit(rune.codePoint)) break;
    name.remove_prefix(rune.size);
  }
  return name;
}

void tableThemes(LoadedCatalog& c) {
  // Counted in first-seen order, then ordered; entries point at the final places.
  std::vector<std::string> folded;
  std::vector<std::uint32_t> firstSeen;  // per entry theme, its first-seen number
  for (const DetectableGame& game : c.games) {
    for (const std::string& theme : game.themes) {
      auto [it, added] = c.themeIndex.try_emplace(text::foldCase(theme),
                                                  static_cast<std::uint32_t>(c.themes.size()));
      if (added) {
        c.themes.push_back({theme, 0});
        folded.push_back(it->first);
      }
      ++c.themes[it->second].count;
      firstSeen.push_back(it->second);
    }
  }
  std::vector<std::uint32_t> order(c.themes.size());
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    // Two themes never fold alike, so the folded names decide every tie.
    if (c.themes[a].count != c.themes[b].count) return c.themes[a].count > c.themes[b].count;
    return folded[a] < folded[b];
  });
  std::vector<std::uint32_t> place(order.size());
  std::vector<LoadedCatalog::Theme> sorted;
  sorted.reserve(order.size());
  for (std::uint32_t p = 0; p < order.size(); ++p) {
    place[order[p]] = p;
    sorted.push_back(std::move(c.themes[order[p]]));
  }
  c.themes = std::move(sorted);
  for (auto& [key, index] : c.themeIndex) index = place[index];
  c.themeOf.reserve(firstSeen.size());
  for (const std::uint32_t seen : firstSeen) c.themeOf.push_back(place[seen]);
  c.themeStart.reserve(c.games.size() + 1);
  std::uint32_t start = 0;
  for (const DetectableGame& game : c.games) {
    c.themeStart.push_back(start);
    start += static_cast<std::uint32_t>(game.themes.size());
  }
  c.themeStart.push_back(start);
  c.themesJson = core::Json::array();
  for (const LoadedCatalog::Theme& theme : c.themes) {
    c.themesJson.push_back(core::Json{{"name", theme.name}, {"count", theme.count}});
  }
}

}  // namespace

std::string nameSortKey(std::string_view name) {
  std::string_view rest = fromFirstLetter(name, true);
  if (rest.empty()) rest = fromFirstLetter(name, false);
  return text::toLower(text::baseLetters(rest));
}

LoadedCatalog::LoadedCatalog(std::vector<DetectableGame> entries) : games(std::move(entries)) {
  usable.reserve(games.size());
  lowerNames.reserve(games.size());
  lowerUsable.reserve(games.size());
  for (const DetectableGame& game : games) {
    usable.push_back(usableExecutables(game));
    if (!usable.back().empty()) ++windowsCount;
    lowerNames.push_back(text::toLower(game.name));
    std::vector<std::string>& lowered = lowerUsable.emplace_back();
    lowered.reserve(usable.back().size());
    for (const std::string& exe : usable.back()) lowered.push_back(text::toLower(exe));
  }
  byName.resize(games.size());
  std::iota(byName.begin(), byName.end(), std::uint32_t{0});
  // std::string compares as unsigned bytes, which is the order wanted.
  std::sort(byName.begin(), byName.end(), [this](std::uint32_t a, std::uint32_t b) {
    if (int c = lowerNames[a].compare(lowerNames[b]); c != 0) return c < 0;
    return games[a].id < games[b].id;
  });
  namePosition.resize(games.size());
  for (std::uint32_t position = 0; position < byName.size(); ++position) {
    namePosition[byName[position]] = position;
  }

  // Within one sort key the name order above decides.
  std::vector<std::string> sortKeys;
  sortKeys.reserve(games.size());
  for (const DetectableGame& game : games) sortKeys.push_back(nameSortKey(game.name));
  bySortKey = byName;
  std::stable_sort(bySortKey.begin(), bySortKey.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return sortKeys[a] < sortKeys[b]; });
  sortKeyPosition.resize(games.size());
  for (std::uint32_t position = 0; position < bySortKey.size(); ++position) {
    sortKeyPosition[bySortKey[position]] = position;
  }

  indexOfId.reserve(games.size());
  for (std::uint32_t i = 0; i < games.size(); ++i) indexOfId.emplace(games[i].id, i);
  tableThemes(*this);
}

}  // namespace korvane::catalog
