// The runner's Linux front end: the same command line and texts as on Windows,
// an X11 window when a display is reachable, and a quiet wait otherwise. Either
// way it lives until it is closed or killed.
#include <unistd.h>

#include <langinfo.h>
#include <clocale>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include "runner/builtin_texts.h"
#include "runner/runner_args.h"
#include "runner/window_linux.h"

namespace {

// UTF-8 text drawing needs a UTF-8 locale; fall back to C.UTF-8 when the
// environment names none.
void useUtf8Locale() {
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  if (XSupportsLocale()) XSetLocaleModifiers("");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvane::runner;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  RunnerArgs<std::string> options = parseRunnerArgs(std::span<const std::string>(args));
  std::string title = options.title ? *options.title : std::string(projectName());

  useUtf8Locale();
  if (auto window = RunnerWindow::open(title, options.tray)) return window->run();
  for (;;) pause();
}
