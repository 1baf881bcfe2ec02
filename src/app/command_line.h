// What the command line asks for, and the texts Korvane writes to the terminal
// (usage, version, end of run). Reading the arguments touches nothing on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/messages.h"
#include "platform/environment.h"

namespace korvane::app {

struct CommandLine {
  enum class Action { serve, help, version, usageError };
  Action action = Action::serve;
  // Serve on 127.0.0.1:<port> only: no fallback, no probe for a running instance.
  std::optional<std::uint16_t> port;
  bool noWindow = false;
  // For usageError: the option or value that was refused, and why.
  enum class Fault { none, unknownOption, badPort, missingPort };
  Fault fault = Fault::none;
  std::string offending;
};

// The arguments after the program name. The first of --help, -h or --version
// decides; an unknown option or a bad value stops the reading there.
CommandLine parseCommandLine(std::span<const std::string> args);

// The language of the texts below: the one stored in the program folder's
// configuration when it is readable and names one, else French when LC_ALL (or,
// unset, LANG) starts with "fr", else English. Only reads.
core::Language terminalLanguage(const std::filesystem::path& programFolder,
                                const platform::EnvironmentLookup& env);

std::string usageText(core::Language language);
// The refused option, on one line, for standard error before the usage.
std::string faultLine(const CommandLine& parsed, core::Language language);
// "Korvane 2.3.3" and a line end.
std::string versionLine();

// How the run ended, for its last line on standard output.
struct RunEnd {
  int gamesStopped = 0;
  // False when the dummies did not all end within the final wait: their
  // playtime may be missing.
  bool playtimeSaved = true;
};
std::string endLine(const RunEnd& end, core::Language language);

}  // namespace korvane::app
