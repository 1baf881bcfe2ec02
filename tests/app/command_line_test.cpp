/*
 * Tests how an argument list becomes an action, a port and a fault, which language the terminal
 * speaks, and the texts printed for the version, the end of a run, a refused option and the usage.
 * The parser returns a plain result, and the last test hands one to faultLine to get the message.
 * The language choice takes a folder and a lookup function, so the tests supply their own settings
 * and environment instead of the machine's. Most texts are compared whole, so a change of wording
 * or version has to be made here too.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::app {
namespace {

using Action = CommandLine::Action;
using Fault = CommandLine::Fault;

TEST(CommandLine, ReadsEachOptionAndRefusesWhatItDoesNotKnow) {
  // The defaults describe a run without port, window choice or fault, so a row can stop after its
  // last value that differs. Rows are filled by position: a refused option has to write nullopt
  // and false to reach its fault, and a field added in the middle would shift them.
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::optional<std::uint16_t> port = std::nullopt;
    bool noWindow = false;
    Fault fault = Fault::none;
    std::string offending = {};
  };
  // The port rows sit on both sides of the range: 1 and 65535 pass, 0 and 65536 do not. "--port="
  // is a bad port with an empty offending text, while a bare "--port" is a missing port that names
  // the option itself. "--portal" would slip through a parser that only compared the beginning.
  const Case cases[] = {
      {{}, Action::serve},
      {{"--help"}, Action::help},
      {{"-h"}, Action::help},
      {{"--version"}, Action::version},
      {{"--port", "8080"}, Action::serve, 8080},
      {{"--port=8080"}, Action::serve, 8080},
      {{"--port", "1"}, Action::serve, 1},
      {{"--port", "65535"}, Action::serve, 65535},
      {{"--port", "0"}, Action::usageError, std::nullopt, false, Fault::badPort, "0"},
      {{"--port", "70000"}, Action::usageError, std::nullopt, false, Fault::badPort, "70000"},
      {{"--port", "65536"}, Action::usageError, std::nullopt, false, Fault::badPort, "65536"},
      {{"--port", "abc"}, Action::usageError, std::nullopt, false, Fault::badPort, "abc"},
      {{"--port", "80x"}, Action::usageError, std::nullopt, false, Fault::badPort, "80x"},
      {{"--port", "-1"}, Action::usageError, std::nullopt, false, Fault::badPort, "-1"},
      {{"--port="}, Action::usageError, std::nullopt, false, Fault::badPort, ""},
      {{"--port"}, Action::usageError, std::nullopt, false, Fault::missingPort, "--port"},
      {{"--no-window"}, Action::serve, std::nullopt, true},
      {{"--bogus"}, Action::usageError, std::nullopt, false, Fault::unknownOption, "--bogus"},
      {{"-x"}, Action::usageError, std::nullopt, false, Fault::unknownOption, "-x"},
      {{"8080"}, Action::usageError, std::nullopt, false, Fault::unknownOption, "8080"},
      {{"--portal"}, Action::usageError, std::nullopt, false, Fault::unknownOption, "--portal"},
      {{"--port", "9000", "--no-window"}, Action::serve, 9000, true},
      {{"--no-window", "--port=9000"}, Action::serve, 9000, true},
      // The first of help and version decides, whatever follows.
      {{"--no-window", "--help", "--bogus"}, Action::help, std::nullopt, true},
      {{"--version", "--help"}, Action::version},
      {{"--bogus", "--help"},
       Action::usageError,
       std::nullopt,
       false,
       Fault::unknownOption,
       "--bogus"},
  };
  for (const Case& c : cases) {
    // The brackets show where each argument ends: two arguments read [--port][8080], the joined
    // form reads [--port=8080].
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const CommandLine parsed = parseCommandLine(c.args);
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.fault, c.fault);
    EXPECT_EQ(parsed.offending, c.offending);
    // Port and window choice count only when the server is to start; for the other actions the
    // row's values are not compared.
    if (c.action == Action::serve) {
      EXPECT_EQ(parsed.port, c.port);
      EXPECT_EQ(parsed.noWindow, c.noWindow);
    }
  }
}

TEST(CommandLine, TheTerminalSpeaksTheStoredLanguageElseAFrenchLocaleElseEnglish) {
  using core::Language;
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    // Without a value no file is written, which is a different case from a file with an empty
    // language or one that does not parse.
    std::optional<std::string> config;  // listes-jeux.json, when there is one
    Env env;
    Language expected;
  };
  // The order under test is stored language, then LC_ALL, then LANG, then English. LC_ALL=C hides
  // a French LANG, but an empty LC_ALL is passed over and fr_CA decides.
  const Case cases[] = {
      {"no file, no locale", std::nullopt, {}, Language::English},
      {"no file, LANG French", std::nullopt, {{"LANG", "fr_FR.UTF-8"}}, Language::French},
      {"no file, LANG German", std::nullopt, {{"LANG", "de_DE.UTF-8"}}, Language::English},
      {"LC_ALL before LANG", std::nullopt, {{"LC_ALL", "C"}, {"LANG", "fr_FR"}}, Language::English},
      {"empty LC_ALL leaves LANG",
       std::nullopt,
       {{"LC_ALL", ""}, {"LANG", "fr_CA"}},
       Language::French},
      {"stored English over a French locale",
       R"({"language": "en"})",
       {{"LANG", "fr_FR"}},
       Language::English},
      {"stored French over an English locale",
       R"({"language": "fr"})",
       {{"LANG", "en_US"}},
       Language::French},
      {"never chosen: the locale", R"({"language": ""})", {{"LANG", "fr_BE"}}, Language::French},
      {"unreadable file: the locale", "{not json", {{"LANG", "en_GB"}}, Language::English},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one row's settings file from deciding the next.
    test::TempFolder folder;
    if (c.config) test::spit(folder.path() / "listes-jeux.json", *c.config);
    const Env env = c.env;
    // An absent variable gives nullopt and an empty one gives an empty string, so the row with the
    // empty LC_ALL really reaches the code as set but empty.
    auto lookup = [&env](const std::string& name) -> std::optional<std::string> {
      auto found = env.find(name);
      if (found == env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(terminalLanguage(folder.path(), lookup), c.expected);
  }
}

TEST(CommandLine, TheVersionAndTheEndOfARunSayWhatHappened) {
  EXPECT_EQ(versionLine(), "Korvane 2.3.3\n");
  EXPECT_EQ(endLine({.gamesStopped = 2}, core::Language::French),
            "Korvane fermé : 2 jeu(x) arrêté(s), temps de jeu enregistré.\n");
  EXPECT_EQ(endLine({.gamesStopped = 0}, core::Language::English),
            "Korvane closed: 0 game(s) stopped, playtime saved.\n");
  // The calls above leave playtimeSaved at its default, which reads as saved; here it is false,
  // and only the warning's wording is searched for.
  EXPECT_NE(endLine({.gamesStopped = 1, .playtimeSaved = false}, core::Language::French)
                .find("temps de jeu peut-être incomplet"),
            std::string::npos);
}

TEST(CommandLine, ARefusedOptionIsNamedInTheUsersLanguage) {
  CommandLine bogus = parseCommandLine(std::vector<std::string>{"--bogus"});
  // One parsed result serves both languages: the option stays as typed, and only the words and the
  // French spaces before the colons differ.
  EXPECT_EQ(faultLine(bogus, core::Language::English), "korvane: unknown option: --bogus\n");
  EXPECT_EQ(faultLine(bogus, core::Language::French), "korvane : option inconnue : --bogus\n");
  // Each usage names every option.
  for (auto language : {core::Language::English, core::Language::French}) {
    const std::string usage = usageText(language);
    for (const char* option : {"--port N", "--no-window", "--version", "-h, --help"}) {
      EXPECT_NE(usage.find(option), std::string::npos) << option << "\n" << usage;
    }
  }
}

}  // namespace
}  // namespace korvane::app
