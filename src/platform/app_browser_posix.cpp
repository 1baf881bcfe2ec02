#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/app_browser.h"
#include "platform/process.h"

namespace korvane::platform {

namespace {

// Chromium-family browsers that take Edge's command line, in the order they are
// tried.
constexpr std::array<std::string_view, 6> kAppBrowsers = {
    "microsoft-edge",   "microsoft-edge-stable", "chromium",
    "chromium-browser", "google-chrome",         "google-chrome-stable",
};

// The first regular executable file named `name` in the folders of PATH.
// Relative entries (an empty one among them) would name a program in whatever
// folder the process happens to run in, so they are passed over.
std::optional<std::string> findOnPath(std::string_view name, const EnvironmentLookup& env) {
  const std::string path = env("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder.front() != '/') continue;
    const std::string candidate = folder + "/" + std::string(name);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string appBrowserName(const std::string& program) {
  const std::string_view name = std::string_view(program).substr(program.rfind('/') + 1);
  if (name.starts_with("microsoft-edge")) return "Edge";
  if (name.starts_with("chromium")) return "Chromium";
  if (name.starts_with("google-chrome")) return "Chrome";
  return std::string(name);
}

std::vector<std::string> appBrowserCandidates(const EnvironmentLookup& env) {
  std::vector<std::string> found;
  for (std::string_view name : kAppBrowsers) {
    if (auto program = findOnPath(name, env)) found.push_back(std::move(*program));
  }
  return found;
}

bool hasDisplay(const EnvironmentLookup& env) {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!env(variable).value_or("").empty()) return true;
  }
  return false;
}

bool runningAsSuperuser() {
  return ::geteuid() == 0;
}

Status openInDefaultBrowser(const std::string& url) {
  auto program = findOnPath("xdg-open", environmentVariable);
  if (!program) return fail("exec: \"xdg-open\": executable file not found in $PATH");
  auto process = Process::start(*program, {url});
  if (!process) return fail(process.error());
  // Reaped in the background; its outcome is the browser's business. Without a
  // thread to reap it, it stays a zombie until Korvane ends, which harms nobody.
  auto reaped = std::make_shared<Process>(std::move(*process));
  try {
    std::thread([reaped] { (void)reaped->wait(); }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

}  // namespace korvane::platform
