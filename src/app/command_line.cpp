#include "app/command_line.h"

#include <charconv>

#include "app/version.h"
#include "core/config.h"
#include "platform/file.h"

namespace korvane::app {

namespace {

constexpr std::string_view kPortOption = "--port";

// A decimal port from 1 to 65535, digits only.
std::optional<std::uint16_t> portFrom(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

CommandLine refused(CommandLine::Fault fault, std::string offending) {
  CommandLine out;
  out.action = CommandLine::Action::usageError;
  out.fault = fault;
  out.offending = std::move(offending);
  return out;
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string> args) {
  CommandLine out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      out.action = CommandLine::Action::help;
      return out;
    }
    if (arg == "--version") {
      out.action = CommandLine::Action::version;
      return out;
    }
    if (arg == "--no-window") {
      out.noWindow = true;
      continue;
    }
    std::optional<std::string> value;
    if (arg == kPortOption) {
      if (i + 1 == args.size()) return refused(CommandLine::Fault::missingPort, arg);
      value = args[++i];
    } else if (arg.starts_with(std::string(kPortOption) + "=")) {
      value = arg.substr(kPortOption.size() + 1);
    }
    if (!value) return refused(CommandLine::Fault::unknownOption, arg);
    auto port = portFrom(*value);
    if (!port) return refused(CommandLine::Fault::badPort, *value);
    out.port = *port;
  }
  return out;
}

core::Language terminalLanguage(const std::filesystem::path& programFolder,
                                const platform::EnvironmentLookup& env) {
  if (auto text = platform::readWholeFile(programFolder / core::kConfigFileName)) {
    if (auto config = core::decodeConfig(*text); config && !config->language.empty()) {
      return core::languageFromSetting(config->language);
    }
  }
  std::optional<std::string> locale = env("LC_ALL");
  if (!locale || locale->empty()) locale = env("LANG");
  return locale && locale->starts_with("fr") ? core::Language::French : core::Language::English;
}

std::string usageText(core::Language language) {
  if (language == core::Language::French) {
    return "Utilisation : korvane [options]\n"
           "Sert la page de Korvane sur http://127.0.0.1:48722/ (ou un port libre) et\n"
           "l’ouvre dans une fenêtre. Ctrl+C ferme Korvane comme le bouton Quitter.\n"
           "\n"
           "Options :\n"
           "  --port N      sert sur 127.0.0.1:N (1 à 65535), sans autre port de repli\n"
           "  --no-window   n’ouvre pas de fenêtre ; l’adresse est affichée\n"
           "  --version     affiche la version\n"
           "  -h, --help    affiche cette aide\n";
  }
  return "Usage: korvane [options]\n"
         "Serves Korvane's page on http://127.0.0.1:48722/ (or a free port) and opens it\n"
         "in a window. Ctrl+C closes Korvane as the Quit button does.\n"
         "\n"
         "Options:\n"
         "  --port N      serve on 127.0.0.1:N (1 to 65535), no other port as fallback\n"
         "  --no-window   open no window; the address is printed\n"
         "  --version     print the version\n"
         "  -h, --help    print this help\n";
}

std::string faultLine(const CommandLine& parsed, core::Language language) {
  const bool fr = language == core::Language::French;
  switch (parsed.fault) {
    case CommandLine::Fault::unknownOption:
      return (fr ? "korvane : option inconnue : " : "korvane: unknown option: ") +
             parsed.offending + "\n";
    case CommandLine::Fault::badPort:
      return (fr ? "korvane : port invalide (1 à 65535 attendu) : "
                 : "korvane: invalid port (1 to 65535 expected): ") +
             parsed.offending + "\n";
    case CommandLine::Fault::missingPort:
      return fr ? "korvane : --port attend un numéro de port\n"
                : "korvane: --port needs a port number\n";
    case CommandLine::Fault::none: break;
  }
  return {};
}

std::string versionLine() {
  return "Korvane " KORVANE_VERSION "\n";
}

std::string endLine(const RunEnd& end, core::Language language) {
  const std::string count = std::to_string(end.gamesStopped);
  if (language == core::Language::French) {
    return "Korvane fermé : " + count + " jeu(x) arrêté(s), " +
           (end.playtimeSaved
                ? "temps de jeu enregistré."
                : "fin sans attendre tous les jeux (temps de jeu peut-être incomplet).") +
           "\n";
  }
  return "Korvane closed: " + count + " game(s) stopped, " +
         (end.playtimeSaved
              ? "playtime saved."
              : "ended without waiting for every game (playtime may be incomplete).") +
         "\n";
}

}  // namespace korvane::app
