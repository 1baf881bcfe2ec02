// Any id and path levels through the automatic naming, and any alias through the
// display name: a game always has a name to show.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/config.h"
#include "fuzz/fuzz_check.h"
#include "library/game_library.h"
#include "library/known_game_names.h"
#include "text/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  FuzzedDataProvider in(data, size);
  const auto& known = library::knownGameNames();
  std::string id;
  if (in.ConsumeBool()) {
    // A listed id, so the table's rule is taken too.
    auto it = known.begin();
    std::advance(it, in.ConsumeIntegralInRange<std::size_t>(0, known.size() - 1));
    id = it->first;
  } else {
    id = in.ConsumeRandomLengthString(32);
  }
  const std::string alias = in.ConsumeBool() ? in.ConsumeRandomLengthString(64) : std::string();
  // The rest is the path below the id folder, its levels split at "/".
  const std::string rest = in.ConsumeRemainingBytesAsString();
  std::vector<std::string> levels;
  for (std::size_t start = 0;;) {
    const std::size_t slash = rest.find('/', start);
    levels.push_back(rest.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }

  const std::string automatic = library::autoName(id, levels);
  FUZZ_CHECK(!automatic.empty(), rest);
  FUZZ_CHECK(text::trimSpace(automatic) == automatic, automatic);
  FUZZ_CHECK(!library::autoName(id, {}).empty(), id);
  for (const std::string& level : levels) FUZZ_CHECK(!library::prettify(level).empty(), level);
  FUZZ_CHECK(!library::prettify(rest).empty(), rest);

  // The name of the game as the library and the page see it.
  library::Game game;
  game.path = id + "/" + rest;
  game.name = automatic;
  core::Config config = core::Config::empty();
  (*config.aliases)[game.path] = alias;
  const std::string& shown = library::displayName(config, game);
  FUZZ_CHECK(!shown.empty(), game.path);
  FUZZ_CHECK(shown == (alias.empty() ? automatic : alias), game.path);
  return 0;
}
