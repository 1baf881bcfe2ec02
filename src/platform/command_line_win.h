// Windows passes a child one command-line string; the child's runtime splits it
// again (CommandLineToArgvW rules). These build a string that splits back into
// exactly the given arguments.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace korvane::platform {

// One argument, quoted only when needed: backslashes are doubled only where they
// precede a quote or the closing quote.
std::wstring quoteWindowsArgument(std::wstring_view arg);

// The program (argv[0], which is split without backslash escapes) followed by the
// quoted arguments, separated by single spaces.
std::wstring buildCommandLine(std::wstring_view program, std::span<const std::wstring> args);

}  // namespace korvane::platform
