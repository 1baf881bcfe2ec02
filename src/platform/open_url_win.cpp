#include <windows.h>

#include "platform/open_url.h"
#include "platform/process.h"
#include "platform/windows_support.h"

namespace korvane::platform {

Status openInDefaultBrowser(const std::string& url) {
  // The shell's URL handler, taken from the system folder rather than from
  // whatever the current folder or PATH would offer.
  wchar_t folder[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    DWORD code = ::GetLastError();
    return fail("GetSystemDirectoryW: " + win::errorText(code), win::errorCause(code));
  }
  std::string rundll = win::toUtf8(std::wstring_view(folder, n)) + "\\rundll32.exe";
  // rundll32 hands the rest of its command line to the handler unparsed; page
  // addresses hold no spaces or quotes, so the URL goes through unquoted.
  auto process = Process::start(rundll, {"url.dll,FileProtocolHandler", url});
  if (!process) return fail(process.error());
  // Not waited for: its outcome is the browser's business.
  return {};
}

}  // namespace korvane::platform
