// The command line Windows children receive must split back into exactly the
// arguments given; CommandLineToArgvW is the reference splitter.
#ifdef _WIN32

#include <windows.h>
// shellapi.h needs the Windows types first.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line_win.h"

namespace korvane::platform {
namespace {

std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out;
  if (argv == nullptr) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
  ::LocalFree(argv);
  return out;
}

struct Case {
  const char* name;
  std::vector<std::wstring> args;
};

TEST(CommandLineTest, SplitsBackIntoTheSameArguments) {
  const std::vector<Case> cases = {
      {"no arguments", {}},
      {"plain", {L"--title", L"Jeu"}},
      {"empty", {L""}},
      {"empty between others", {L"a", L"", L"b"}},
      {"spaces and tabs", {L"deux mots", L"tab\there", L" lead", L"trail "}},
      {"quotes", {L"\"", L"say \"hi\"", L"a\"b"}},
      {"trailing backslashes", {L"C:\\Games\\", L"dir with space\\", L"\\\\"}},
      {"backslashes before quotes", {L"a\\\"b", L"a\\\\\"b", L"\\\"", L"x \\\\\" y"}},
      {"backslashes elsewhere", {L"C:\\a\\b", L"\\\\server\\share", L"a\\\\b c"}},
      {"non-ASCII", {L"Füngiman", L"日本 語", L"--title=Café ’s"}},
  };
  for (const std::wstring program :
       {L"C:\\Games\\dummy.exe", L"C:\\Program Files\\dummy app.exe"}) {
    for (const auto& c : cases) {
      std::vector<std::wstring> expected = {program};
      expected.insert(expected.end(), c.args.begin(), c.args.end());
      EXPECT_EQ(split(buildCommandLine(program, c.args)), expected) << c.name;
    }
  }
}

// rundll32 hands everything after its first argument to the URL handler as raw
// text, so the handler's name and a page address must travel unquoted.
TEST(CommandLineTest, LeavesUrlHandlerArgumentsUnquoted) {
  for (const wchar_t* arg :
       {L"url.dll,FileProtocolHandler", L"http://127.0.0.1:48722/?window=0123456789abcdef"}) {
    EXPECT_EQ(quoteWindowsArgument(arg), arg);
  }
}

}  // namespace
}  // namespace korvane::platform

#endif  // _WIN32
