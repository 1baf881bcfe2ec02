#include "app/app_window.h"

#include <array>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/app_browser.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/sha256.h"
#include "platform/temp_folder.h"

namespace korvane::app {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Works on unsigned bytes, so that c >> 4 stays within kHex for bytes above 127: the UTF-8 "é" (C3
// A9) becomes "%C3%A9".
std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query text back to its plain form; a malformed escape fails the address.
Result<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // An escape cut short by the end of the text counts as a bad digit: "%4" gives hi 4 and lo
      // -1 and fails, while "%41" gives 4 * 16 + 1 = 65, an 'A'.
      int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0)
        return fail("invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"");
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<std::string> windowAddress(const std::string& pageAddress, const std::string& windowId) {
  auto scheme = pageAddress.find("://");
  if (scheme == std::string::npos || scheme == 0) {
    return fail("parse \"" + pageAddress + "\": missing protocol scheme");
  }
  std::string base = pageAddress;
  std::string fragment;
  // The fragment comes off before the query is looked for, since a '?' behind the '#' belongs to
  // the fragment. It keeps its '#' and goes back on last.
  if (auto hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.resize(hash);
  }
  // Sorts by name and keeps repeated names in their order of arrival: "b=2&a=1&b=1" comes out as
  // "a=1&b=2&b=1", followed by the window parameter.
  std::multimap<std::string, std::string> params;
  if (auto q = base.find('?'); q != std::string::npos) {
    std::string query = base.substr(q + 1);
    base.resize(q);
    std::size_t start = 0;
    // The last item ends at query.size(), which puts start one past it and ends the loop. Empty
    // items, as in "a=1&" or "a&&b", are skipped.
    while (start <= query.size()) {
      std::size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      std::string item = query.substr(start, end - start);
      if (!item.empty()) {
        auto eq = item.find('=');
        // Without a '=', eq is npos and the whole item is the name, so "flag" comes out as
        // "flag=".
        auto key = percentDecode(item.substr(0, eq));
        auto value = percentDecode(eq == std::string::npos ? "" : item.substr(eq + 1));
        if (!key) return fail(key.error());
        if (!value) return fail(value.error());
        // Compared after decoding, so an identifier already in the address is dropped however it
        // was escaped, and the result carries exactly one.
        if (*key != "window") params.emplace(std::move(*key), std::move(*value));
      }
      start = end + 1;
    }
  }
  params.emplace("window", windowId);
  std::string out = base + "?";
  bool first = true;
  for (const auto& [k, v] : params) {
    if (!first) out += "&";
    first = false;
    out += percentEncode(k) + "=" + percentEncode(v);
  }
  return out + fragment;
}

WindowBrowsers systemBrowsers() {
  return WindowBrowsers{.candidates = platform::hasDisplay() ? platform::appBrowserCandidates()
                                                             : std::vector<std::string>{},
                        .withoutSandbox = platform::runningAsSuperuser(),
                        .openDefault = platform::openInDefaultBrowser};
}

std::vector<std::string> edgeArguments(const std::string& profileFolder,
                                       const std::string& windowAddress, bool withoutSandbox) {
  // A profile folder of its own keeps Chromium from passing the window to an instance running on
  // another profile, and without background mode the process ends with its last window. The
  // watcher relies on both to take the end of the process for the closing of the window.
  std::vector<std::string> args = {
      "--user-data-dir=" + profileFolder, "--no-first-run",       "--no-default-browser-check",
      "--disable-background-mode",        "--disable-extensions", "--app=" + windowAddress,
      "--window-size=1420,920",
  };
  if (withoutSandbox) args.push_back("--no-sandbox");
  return args;
}

namespace {

std::string endText(const Result<platform::ExitStatus>& ended) {
  return !ended             ? ended.error().text
         : ended->code == 0 ? std::string("<nil>")
                            : platform::exitStatusText(*ended);
}

// "Fenêtre <browser> terminée (pid <pid>) : ", the start of the line that tells
// of a window's end.
std::string windowEndLine(const std::string& browser, long pid) {
  return "Fenêtre " + browser + " terminée (pid " + std::to_string(pid) + ") : ";
}

// What the opener and the watcher of one browser process tell each other: the
// watcher the end of the process, the opener whether the window counts as open.
struct Attempt {
  enum class Verdict { Pending, Open, Failed };
  std::mutex mu;
  std::condition_variable changed;
  std::optional<Result<platform::ExitStatus>> ended;
  Verdict verdict = Verdict::Pending;
  // Set with the verdict Open.
  std::shared_ptr<AppWindows::Window> window;
};

constexpr int kProfileRemovalTries = 10;
constexpr std::chrono::milliseconds kProfileRemovalPause{100};

// The browser's helper processes may still write to the profile a moment after
// the browser process itself has ended, so a failed removal is tried again.
void removeProfile(const std::filesystem::path& profile, const WindowHooks& hooks) {
  Status removed;
  for (int tries = 1;; ++tries) {
    removed = platform::removeTree(profile);
    if (removed || tries == kProfileRemovalTries) break;
    std::this_thread::sleep_for(kProfileRemovalPause);
  }
  if (!removed) hooks.log("Nettoyage du profil navigateur : " + removed.error().text);
}

// The end of the browser process is the closing of its window, once the opener
// has counted it as open; an attempt that failed is the opener's to report.
void watchWindow(platform::Process& process, Attempt& attempt, const std::string& browser,
                 const std::string& windowId, const std::filesystem::path& profile,
                 const WindowHooks& hooks) {
  const long pid = process.pid();
  auto ended = process.wait();
  std::shared_ptr<AppWindows::Window> window;
  {
    std::unique_lock lock(attempt.mu);
    attempt.ended = ended;
    attempt.changed.notify_all();
    attempt.changed.wait(lock, [&] { return attempt.verdict != Attempt::Verdict::Pending; });
    if (attempt.verdict == Attempt::Verdict::Failed) return;
    window = attempt.window;
  }
  hooks.log(windowEndLine(browser, pid) + endText(ended));
  hooks.leave(windowId);
  removeProfile(profile, hooks);
  if (window) window->finish();
}

// Starts one candidate and waits for it to prove itself: true when its window
// counts as open (entered, and left to its watcher), false when it could not open
// (logged and cleaned up here).
bool tryBrowser(const std::string& candidate, const std::string& address,
                const std::string& windowId, bool withoutSandbox, const WindowHooks& hooks,
                AppWindows* opened) {
  auto profile = platform::makeTemporaryFolder(kProfileFolderPrefix);
  if (!profile) {
    hooks.log("Profil Edge temporaire indisponible : " + profile.error().text);
    return false;
  }
  auto started = platform::Process::start(
      candidate, edgeArguments(platform::fromPath(*profile), address, withoutSandbox));
  if (!started) {
    (void)platform::removeTree(*profile);
    hooks.log("Ouverture Edge impossible : " + started.error().text);
    return false;
  }
  auto process = std::make_shared<platform::Process>(std::move(*started));
  const long pid = process->pid();
  const std::string browser = platform::appBrowserName(candidate);
  auto attempt = std::make_shared<Attempt>();
  try {
    std::thread([process, attempt, browser, windowId, profile = *profile, hooks] {
      watchWindow(*process, *attempt, browser, windowId, profile, hooks);
    }).detach();
  } catch (const std::system_error&) {
    // Out of threads: a window nobody watches would stay entered for good, so
    // this one is closed at once and counts as not opened.
    (void)process->terminate(1);
    auto ended = process->wait();
    hooks.log(windowEndLine(browser, pid) + endText(ended));
    (void)platform::removeTree(*profile);
    return false;
  }

  std::unique_lock lock(attempt->mu);
  attempt->changed.wait_for(lock, kBrowserStartCheck, [&] { return attempt->ended.has_value(); });
  const bool failed = attempt->ended && (!*attempt->ended || (*attempt->ended)->code != 0);
  if (failed) {
    const std::string result = endText(*attempt->ended);
    attempt->verdict = Attempt::Verdict::Failed;
    attempt->changed.notify_all();
    lock.unlock();
    hooks.log(windowEndLine(browser, pid) + result);
    removeProfile(*profile, hooks);
    return false;
  }
  lock.unlock();
  // Entered before the watcher may leave.
  hooks.enter(windowId);
  auto window = std::make_shared<AppWindows::Window>(process);
  const bool kept = opened == nullptr || opened->add(window);
  lock.lock();
  attempt->window = window;
  attempt->verdict = Attempt::Verdict::Open;
  attempt->changed.notify_all();
  lock.unlock();
  if (!kept) {
    // Opened as the run ends: nobody else closes it now.
    (void)process->terminate(1);
    (void)window->waitFinished(std::chrono::steady_clock::now() + kAppWindowKillBound);
  }
  return true;
}

}  // namespace

void AppWindows::Window::finish() {
  std::lock_guard lock(mu_);
  done_ = true;
  finished_.notify_all();
}

bool AppWindows::Window::waitFinished(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return finished_.wait_until(lock, deadline, [this] { return done_; });
}

bool AppWindows::add(std::shared_ptr<Window> window) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  // The windows closed by the user meanwhile need no closing any more.
  std::erase_if(windows_, [](const std::shared_ptr<Window>& w) {
    return w->waitFinished(std::chrono::steady_clock::time_point{});
  });
  windows_.push_back(std::move(window));
  return true;
}

void AppWindows::closeAll(std::chrono::milliseconds endBound, std::chrono::milliseconds killBound) {
  std::vector<std::shared_ptr<Window>> open;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open.swap(windows_);
  }
  // A browser that cannot be asked (no window to close) is ended at once.
  for (const auto& window : open) {
    if (!window->process().askToEnd()) (void)window->process().terminate(1);
  }
  const auto asked = std::chrono::steady_clock::now() + endBound;
  for (const auto& window : open) {
    if (!window->waitFinished(asked)) (void)window->process().terminate(1);
  }
  const auto killed = std::chrono::steady_clock::now() + killBound;
  for (const auto& window : open) (void)window->waitFinished(killed);
}

bool openAppWindow(const std::string& pageAddress, const WindowHooks& hooks,
                   const WindowBrowsers& browsers, AppWindows* opened) {
  std::array<std::uint8_t, 16> random{};
  if (auto ok = platform::secureRandom(random); !ok) {
    hooks.log("Impossible de générer un identifiant de fenêtre : " + ok.error().text);
    return false;
  }
  const std::string windowId = platform::toHex(random);
  auto address = windowAddress(pageAddress, windowId);
  if (!address) {
    hooks.log("Adresse d’interface invalide : " + address.error().text);
    return false;
  }

  for (const std::string& candidate : browsers.candidates) {
    auto kind = platform::entryKind(platform::toPath(candidate), platform::Links::Follow);
    if (!kind || *kind == platform::EntryKind::Missing || *kind == platform::EntryKind::Folder) {
      continue;
    }
    if (tryBrowser(candidate, *address, windowId, browsers.withoutSandbox, hooks, opened))
      return true;
  }

  // A window opened this way registers itself from the page.
  if (auto handed = browsers.openDefault(*address); !handed) {
    hooks.log("Impossible d’ouvrir l’interface dans le navigateur : " + handed.error().text);
    return false;
  }
  return true;
}

}  // namespace korvane::app
