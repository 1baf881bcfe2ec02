/*
 * Scans the arguments once from left to right, for narrow and wide strings alike, and collects the
 * options in a result that starts out empty.
 */
#include "runner/runner_args.h"

#include <algorithm>
#include <string_view>

namespace korvane::runner {
namespace {

// Compares an argument with an ASCII option name, code unit by code unit.
template <class String>
bool isOption(const String& arg, std::string_view option) {
  // Lengths must match too, so "--titles" is not "--title".
  return std::ranges::equal(arg, option, [](auto a, char b) {
    return a == static_cast<typename String::value_type>(static_cast<unsigned char>(b));
  });
}

}  // namespace

template <class String>
RunnerArgs<String> parseRunnerArgs(std::span<const String> args) {
  RunnerArgs<String> result;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (isOption(args[i], "--title")) {
      if (i + 1 < args.size()) {
        result.title = args[i + 1];
        // Steps over the value, so it is not read as an option: "--title --tray" sets the title to
        // "--tray" and leaves tray false.
        ++i;
      }
    } else if (isOption(args[i], "--tray")) {
      result.tray = true;
    }
  }
  return result;
}

// The template's body is visible only in this source; callers link against these two
// instantiations.
template RunnerArgs<std::string> parseRunnerArgs(std::span<const std::string>);
template RunnerArgs<std::wstring> parseRunnerArgs(std::span<const std::wstring>);

}  // namespace korvane::runner
