/*
 * Takes the base folder from the environment and lets mkdtemp pick the unique name and create the
 * folder.
 */
#include <stdlib.h>

#include <cerrno>
#include <string>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/temp_folder.h"

namespace korvane::platform {

Result<std::filesystem::path> temporaryFolder() {
  // A TMPDIR that is set but empty counts as unset.
  std::string base = environmentVariable("TMPDIR").value_or("");
  if (base.empty()) base = "/tmp";
  return std::filesystem::path(base);
}

Result<std::filesystem::path> makeTemporaryFolder(std::string_view prefix) {
  const std::string start = (*temporaryFolder() / prefix).string();
  // mkdtemp needs the six X at the end and overwrites them in place, so `name` then holds the real
  // path.
  std::string name = start + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    return fail(
        fileError("mkdirtemp", start + "*", std::error_code(errno, std::generic_category())));
  }
  return std::filesystem::path(name);
}

}  // namespace korvane::platform
