#include "core/context.h"

#include "platform/file.h"

namespace korvane::core {

void loadConfig(Context& ctx) {
  std::lock_guard lock(ctx.stateLock);
  ctx.config = Config::empty();
  auto text = platform::readWholeFile(ctx.programFolder / platform::toPath(kConfigFileName));
  if (!text) return;
  auto decoded = decodeConfig(*text);
  if (!decoded) {
    ctx.log.log("Config invalide: " + decoded.error().text);
    return;
  }
  ctx.config = std::move(*decoded);
}

Status saveConfigLocked(Context& ctx) {
  return saveConfigFile(ctx.programFolder, ctx.config);
}

}  // namespace korvane::core
