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
  return core::writeJson(core::Json{{"offset", p.offset},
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
                                    {"query", p.query}});
}

}  // namespace korvane::fuzz
