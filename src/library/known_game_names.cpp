/*
 * Answers id lookups from a hash map filled, on first request, from two constant arrays that are
 * matched by position alone. autoName consults it before looking at folders or file names, so an
 * entry here settles the name of its game.
 */
#include "library/known_game_names.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace korvane::library {
namespace {

// Sizes both arrays and bounds the loop that joins them, so adding a game means changing this
// count, kIds and kNames together. Too many initializers for the count do not compile, but too few
// do: the array is then filled up with empty texts at its end, and an empty id or name would enter
// the table without a word.
constexpr std::size_t kKnownGameCount = 82;

// Two parallel lists: kIds[i] is named kNames[i]. Ids are text, as everywhere else.
constexpr std::array<std::string_view, kKnownGameCount> kIds = {
    "1067552066454696000", "1124351909235540000", "1124352458781634700", "1124355740186984600",
    "1124356808782393300", "1124357914048610400", "1124358167711727700", "1124359464154321000",
    "1129504224384925700", "1129504534809550800", "1129504909918752900", "1146972864566788100",
    "1161799900879667200", "1162085521816813800", "1172068071666622500", "1180205756998488000",
    "1193947242319581400", "1205090671527071700", "1220537550809337900", "1247227126416146400",
    "1253212869886087200", "1257819671114289200", "1260340082150347000", "1266877867619516400",
    "1314395942253756400", "1314682894106497000", "1387281194043048200", "1399813841487008000",
    "1402416716868489200", "1402416946796036400", "1402417033467138300", "1402417067193532700",
    "1402418052569759700", "1402418078813524000", "1402418082366095600", "1402418087793528800",
    "1402418491272986600", "1402418547124342800", "1402418703554842600", "1402418714716143600",
    "1416171554890580200", "1421154726023532500", "1425690433018925000", "1437509662303060000",
    "1448369915462549500", "1456485028350656500", "1461154307171811300", "1493468373311422700",
    "1511443377927880700", "1553234742529364000", "356875762940379140",  "356954176338788350",
    "357606832899883000",  "359508404034600960",  "359509759642042400",  "359509858728542200",
    "363409532480913400",  "363409793119158300",  "363411364552638460",  "363412167934083100",
    "363413743335374850",  "363428060604792800",  "363429717698936800",  "363445589247131650",
    "363447565905166340",  "443155983670312960",  "443159611479031800",  "451540782785101800",
    "451541058497675260",  "451545729253638140",  "451557388504530940",  "479334869462417400",
    "492113873508368400",  "496760939052269600",  "498972985403899970",  "504054126280310800",
    "512501896896970750",  "656353816370741200",  "762434991303950300",  "787443973538971800",
    "788507043358834700",  "905961880789590000",
};

// The order is that of kIds: kIds[11], "1146972864566788100", belongs to kNames[11], "Starfield".
// A name inserted or dropped in the middle shifts every later game to a wrong id while the code
// still compiles. Names may repeat, as "Star Wars Battlefront" does under two ids, because lookups
// go from id to name only. autoName returns these texts without passing them through prettify, so
// "skate." keeps its small letter and its dot.
constexpr std::array<std::string_view, kKnownGameCount> kNames = {
    "Snap",
    "STALCRAFT",
    "NosTale",
    "Chronoshot",
    "Nomad Survival",
    "Füngiman",
    "Ghost Master",
    "Damnosaur",
    "STAR WARS: Squadrons",
    "Torchlight Infinite",
    "Mega Man X DiVE",
    "Starfield",
    "Ghostrunner",
    "Backrooms",
    "Robocraft 2",
    "Old School RuneScape",
    "Summoners War",
    "Helldivers 2",
    "Dragon's Dogma 2",
    "Wuthering Waves",
    "Cryptmaster",
    "Zenless Zone Zero",
    "Once Human",
    "Arma Reforger",
    "Marvel Rivals",
    "Delta Force",
    "Uma Musume: Pretty Derby",
    "Grounded 2",
    "Forza Motorsport 7",
    "Halo Infinite",
    "Staxel",
    "Star Wars Jedi: Fallen Order",
    "Gears 5",
    "World of Tanks",
    "Sea of Thieves",
    "Risk of Rain 2",
    "Minecraft",
    "Grand Theft Auto IV",
    "Fortnite",
    "Grand Theft Auto V",
    "skate.",
    "EA SPORTS FC 26",
    "Battlefield 6",
    "Where Winds Meet",
    "Pragmata Sketchbook",
    "Resident Evil 9",
    "Endfield",
    "Goddess of Victory: NIKKE",
    "Call of Duty",
    "World of Warcraft",
    "World of Warcraft PTR",
    "Arma 3",
    "RuneScape",
    "Space Engineers",
    "Fallout 4",
    "Fallout: New Vegas",
    "Robocraft",
    "StarCraft",
    "Fallout Shelter",
    "Star Wars Battlefront",
    "BeamNG.drive",
    "Astroneer",
    "Star Wars Battlefront II",
    "Roblox",
    "Grand Theft Auto: San Andreas",
    "ArcheAge",
    "No Man's Sky",
    "Paint the Town Red",
    "Vindictus",
    "Fallout 3",
    "Fallout 4 VR",
    "Fallout 2",
    "ABZÛ",
    "Forza Motorsport",
    "Nosgoth",
    "STRAFE",
    "Fallout 76",
    "Forza Horizon 4",
    "Genshin Impact",
    "Cyberpunk 2077",
    "Star Wars Battlefront",
    "Forza Horizon 5",
};

}  // namespace

// The reference stays valid until static objects are destroyed at program exit, so callers may
// hold on to it or to names inside it.
const std::unordered_map<std::string, std::string>& knownGameNames() {
  // A local static is initialized once even when several threads arrive together: the others wait
  // until the lambda has returned. Filling a local map inside the lambda lets the finished table
  // be const. Should an allocation throw, the static stays uninitialized and the next call tries
  // again.
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> m;
    // Makes room for all the entries up front, so the table does not rehash while it is filled.
    m.reserve(kKnownGameCount);
    for (std::size_t i = 0; i < kKnownGameCount; ++i) {
      // emplace leaves an existing key alone, so if an id were listed twice, its first name would
      // win and the later one would be dropped silently.
      m.emplace(std::string(kIds[i]), std::string(kNames[i]));
    }
    return m;
  }();
  return table;
}

}  // namespace korvane::library
