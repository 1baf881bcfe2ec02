// Whether a path from outside (the catalog, the user) may name a dummy below its
// application-id folder, and its one canonical form. Pure: no file system, no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/detectable_game.h"
#include "platform/error.h"

namespace korvane::catalog {

// The path with "/" separators and trimmed ends, or an error whose text is one of
// "chemin d'exécutable invalide", "caractère interdit", "nom Windows réservé",
// "le chemin doit finir par .exe".
Result<std::string> safeExecutablePath(std::string_view path);

// The game's Windows executables whose paths pass safeExecutablePath, normalised,
// in catalog order, without case-insensitive duplicates.
std::vector<std::string> usableExecutables(const DetectableGame& game);

}  // namespace korvane::catalog
