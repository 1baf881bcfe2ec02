#include "platform/command_line_win.h"

namespace korvane::platform {

std::wstring quoteWindowsArgument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Each backslash before a quote is escaped, then the quote itself.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote would otherwise escape it.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring buildCommandLine(std::wstring_view program, std::span<const std::wstring> args) {
  // argv[0] ends at the next quote; Windows names cannot hold one, so plain
  // quoting is exact.
  std::wstring line = L"\"";
  line.append(program);
  line.push_back(L'"');
  for (const auto& arg : args) {
    line.push_back(L' ');
    line.append(quoteWindowsArgument(arg));
  }
  return line;
}

}  // namespace korvane::platform
