#include <windows.h>

#include "platform/socket_inheritance.h"
#include "platform/windows_support.h"

namespace korvane::platform {

Status keepSocketFromChildren(NativeSocket socket) {
  // A SOCKET of the system's own provider is a kernel handle.
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0)) {
    DWORD code = ::GetLastError();
    return fail("SetHandleInformation: " + win::errorText(code), win::errorCause(code));
  }
  return {};
}

}  // namespace korvane::platform
