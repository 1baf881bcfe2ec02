// A copy of the real korvane binary in a fresh program folder, started and
// spoken to over HTTP by the process-level tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls until `ready` holds or `limit` passes; the limit only keeps a broken
// build from hanging the suite.
template <class F>
bool eventually(F ready, std::chrono::milliseconds limit = 15s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

// A program folder holding a copy of korvane and a stand-in for xdg-open that
// records the addresses it is asked to open.
class Install {
 public:
  Install() {
    fs::copy_file(KORVANE_BINARY, folder_.path() / "korvane");
    fs::create_directory(folder_.path() / "bin");
    std::ofstream(bin() / "xdg-open")
        << "#!/bin/sh\necho \"$1\" >> \"" + (folder_.path() / "opened.txt").string() + "\"\n";
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
  }
  ~Install() {
    if (process_) {
      (void)process_->terminate(1);
      (void)process_->wait();
    }
  }

  fs::path bin() const { return folder_.path() / "bin"; }
  const fs::path& folder() const { return folder_.path(); }
  std::string log() const { return test::slurp(folder_.path() / "korvane.log"); }
  std::string opened() const { return test::slurp(folder_.path() / "opened.txt"); }

  void start() {
    std::string path = bin().string() + ":/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);
    auto p = platform::Process::start((folder_.path() / "korvane").string(), {}, "/");
    ASSERT_TRUE(p) << p.error().text;
    process_.emplace(std::move(*p));
  }

  platform::Process& process() { return *process_; }
  void forget() { process_.reset(); }

  // The port named by the start line, once it is written.
  std::optional<std::uint16_t> servingPort() {
    std::smatch m;
    std::string text;
    bool found = eventually([&] {
      text = log();
      return std::regex_search(text, m, std::regex("démarré sur 127\\.0\\.0\\.1:(\\d+),"));
    });
    if (!found) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(m[1].str()));
  }

 private:
  test::TempFolder folder_;
  std::optional<platform::Process> process_;
};

inline std::string tokenOf(const std::string& page) {
  std::smatch m;
  if (!std::regex_search(page, m,
                         std::regex("<meta name=\"lanceur-token\" content=\"([^\"]*)\">"))) {
    return {};
  }
  return m[1].str();
}

}  // namespace korvane::test
