// The runner's command line: "--title" TEXT and "--tray".
#pragma once

#include <optional>
#include <span>
#include <string>

namespace korvane::runner {

template <class String>
struct RunnerArgs {
  // Absent when no "--title" was given: the window then shows the project name.
  std::optional<String> title;
  bool tray = false;
};

// Reads the arguments that follow the program name. Arguments are compared
// exactly; a later "--title" wins; a "--title" with nothing after it is
// ignored; anything unknown is skipped. Templated on the string type so the
// Windows front end can parse its UTF-16 command line without a round trip
// through another encoding.
template <class String>
RunnerArgs<String> parseRunnerArgs(std::span<const String> args);

extern template RunnerArgs<std::string> parseRunnerArgs(std::span<const std::string>);
extern template RunnerArgs<std::wstring> parseRunnerArgs(std::span<const std::wstring>);

}  // namespace korvane::runner
