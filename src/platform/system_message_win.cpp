/*
 * Hands the code, converted to an unsigned DWORD, to win::errorText.
 */
#include "platform/system_message.h"
#include "platform/windows_support.h"

namespace korvane::platform {

std::string systemMessage(int code) {
  return win::errorText(static_cast<DWORD>(code));
}

}  // namespace korvane::platform
