// Plays Windows's part in a sign-out for korvane.exe: finds its hidden window of
// class "KorvaneSessionEnd", sends it WM_QUERYENDSESSION and then
// WM_ENDSESSION(TRUE, ENDSESSION_LOGOFF), and, as Windows does once
// WM_ENDSESSION has been handled, ends the window's process if it still runs.
//
//   session_end_sender.exe [seconds]
//
// `seconds` (default 10) bounds the search for the window. The exit status gives
// the answers:
//   0  the window said yes, and its process ended while WM_ENDSESSION was
//      handled (it was not ended here)
//   1  no such window within the deadline
//   2  WM_QUERYENDSESSION was refused or not answered within 5 s
//   3  WM_ENDSESSION was not answered within 30 s; the process was ended here
//   4  WM_ENDSESSION returned while the process still ran; it was ended here,
//      as Windows would, with exit code 4
//   5  the window's process could not be opened, or did not end within 10 s
//      after its window's thread was gone
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/end_requests.h"
#include "platform/windows_support.h"

using korvane::platform::win::ScopedHandle;

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::wstring className =
      korvane::platform::win::toWide(korvane::platform::kSessionEndWindowClass);
  HWND window = nullptr;
  for (int tenth = 0; tenth < 10 * seconds && window == nullptr; ++tenth) {
    window = ::FindWindowW(className.c_str(), nullptr);
    if (window == nullptr) ::Sleep(100);
  }
  if (window == nullptr) return 1;

  DWORD pid = 0;
  const DWORD threadId = ::GetWindowThreadProcessId(window, &pid);
  ScopedHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (threadId == 0 || !process.valid()) return 5;

  DWORD_PTR answer = 0;
  if (::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                            &answer) == 0 ||
      answer == FALSE) {
    return 2;
  }
  // A window that waits for its process to end never answers: the call ends
  // with the window's thread.
  ::SetLastError(0);
  const LRESULT handled = ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF,
                                                SMTO_NORMAL, 30000, &answer);
  const DWORD error = ::GetLastError();
  const bool stillRuns = ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
  if (handled == 0 && error == ERROR_TIMEOUT) {
    if (stillRuns) ::TerminateProcess(process.get(), 3);
    return 3;
  }
  if (handled != 0 && stillRuns) {
    ::TerminateProcess(process.get(), 4);
    return 4;
  }
  return ::WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0 ? 0 : 5;
}
