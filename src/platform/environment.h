// The process environment, read in UTF-8.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvane::platform {

// The value of the environment variable `name`; nothing when it is not set.
std::optional<std::string> environmentVariable(const std::string& name);

// Reads one environment variable; tests hand in a table of their own.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

}  // namespace korvane::platform
