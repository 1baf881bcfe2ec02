// Which catalog choices become dummies: the checks of an import before anything
// touches the disk. Pure: no file system, no lock.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "catalog/loaded_catalog.h"
#include "core/api.h"

namespace korvane::catalog {

struct PlannedDummy {
  // "<id>/<normalised executable>", the library path of the dummy.
  std::string gamePath;
  const DetectableGame* entry;  // points into the catalog planned from
};

// The choices that name a catalog entry and one of its usable executables, once
// each ignoring letter case, in request order.
std::vector<PlannedDummy> planDummies(const LoadedCatalog& catalog,
                                      std::span<const core::CatalogChoice> choices);

}  // namespace korvane::catalog
