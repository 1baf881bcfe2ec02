// A Payload written back as a request body, every member spelled out, so a
// decoded body can be sent again and compared.
#pragma once

#include <string>

#include "core/api.h"
#include "core/json_io.h"

namespace korvane::fuzz {

inline std::string encodePayload(const core::Payload& p) {
  core::Json games = core::Json::array();
  for (const core::CatalogChoice& c : p.games) games.push_back({{"id", c.id}, {"exe", c.exe}});
  core::Json body{{"offset", p.offset},
                  {"limit", p.limit},
                  {"windowsOnly", p.windowsOnly},
                  {"onlyMissing", p.onlyMissing},
                  {"force", p.force},
                  {"games", std::move(games)},
                  {"name", p.name},
                  {"paths", p.paths},
                  {"path", p.path},
                  {"alias", p.alias},
                  {"id", p.id},
                  {"language", p.language},
                  {"exe", p.exe},
                  {"query", p.query}};
  // A minutes member that is no whole number comes back as one that is not either.
  if (p.minutes.sent) {
    body["minutes"] = p.minutes.whole ? core::Json(p.minutes.value) : core::Json(0.5);
  }
  return core::writeJson(body);
}

}  // namespace korvane::fuzz
