// The threads of this process, counted as the system lists them.
#pragma once

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <filesystem>
#include <system_error>
#endif

namespace korvane::test {

// -1 when they cannot be listed.
inline int threadCount() {
#ifdef _WIN32
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = ::GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
    entry.dwSize = sizeof(entry);
  }
  ::CloseHandle(snapshot);
  return count;
#else
  std::error_code ec;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return ec ? -1 : count;
#endif
}

// The most threads that watching `dummies` processes may add: on Windows one
// wait thread of the system pool per 63 waits, elsewhere the one waiter.
inline int waiterThreadsFor(int dummies) {
#ifdef _WIN32
  return dummies / 63 + 2;
#else
  (void)dummies;
  return 1;
#endif
}

}  // namespace korvane::test
