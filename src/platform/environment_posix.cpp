/*
 * Copies getenv's value into an owned string; a variable set to nothing gives empty text, not
 * nullopt.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace korvane::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace korvane::platform
