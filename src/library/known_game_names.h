// The built-in names of well-known Discord applications, which win over any name
// guessed from a dummy's folders or file name.
#pragma once

#include <string>
#include <unordered_map>

namespace korvane::library {

// Application id -> game name. Built on first use, read-only afterwards, so any
// thread may read it.
const std::unordered_map<std::string, std::string>& knownGameNames();

}  // namespace korvane::library
