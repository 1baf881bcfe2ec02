/*
 * Looks errno values up in the standard library's generic category.
 */
#include "platform/system_message.h"

#include <system_error>

namespace korvane::platform {

std::string systemMessage(int code) {
  return std::generic_category().message(code);
}

}  // namespace korvane::platform
