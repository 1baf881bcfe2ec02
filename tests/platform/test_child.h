// platform_test starts itself as the child of the process tests: with kChildFlag as
// its first argument it runs one of the child actions below instead of the tests.
#pragma once

#include <string>
#include <vector>

namespace korvane::platform::test {

inline constexpr const char* kChildFlag = "--platform-test-child";

// Linux: with this flag first, the tests run with openat2 refused (ENOSYS).
inline constexpr const char* kWithoutOpenat2Flag = "--platform-test-without-openat2";

// Child actions (the arguments after kChildFlag):
//   exit <code>               exit with <code>
//   sleep <milliseconds>      sleep, then exit 0
//   lock <file>               take the instance lock on <file>: exit 0 when taken,
//                             3 when held elsewhere, 4 on any other failure
//   record <file> <args...>   write into <file> (relative to the working folder)
//                             whether the standard streams are the null device,
//                             then each of <args> in hexadecimal, one per line
//   signals <file>            (Linux) write into <file> the SigIgn and SigBlk lines
//                             of /proc/self/status
//   handle <file> <value>     (Windows) write into <file> the path of the file that
//                             the handle <value> (decimal) names here, or "none"
//   rename <from> <to>        (Windows) MoveFileExW, exit 0 or the error code
//   window <milliseconds>     (Windows) show a window until it is closed (exit 0)
//                             or the time has passed (exit 1); 4 without a
//                             window system
int runChild(const std::vector<std::string>& args);

// The program's arguments in UTF-8 (on Windows read from the wide command line,
// which main's argv would squeeze through the ANSI code page).
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace korvane::platform::test
