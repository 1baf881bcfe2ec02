#include "platform/open_url.h"
#include "platform/process.h"

#include <thread>

namespace korvane::platform {

Status openInDefaultBrowser(const std::string& url) {
  // xdg-open is found on PATH, like any desktop program would find it.
  auto process = Process::start("/usr/bin/env", {"xdg-open", url});
  if (!process) return fail(process.error());
  // Reap it in the background; its outcome is the browser's business.
  std::thread([p = std::move(*process)]() mutable { (void)p.wait(); }).detach();
  return {};
}

}  // namespace korvane::platform
