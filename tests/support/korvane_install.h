// A program folder holding a copy of the real korvane binary, started and
// watched from outside as a user's machine would run it (POSIX only).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/sha256.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace korvane::test {

// The program folder, with a stand-in for xdg-open that records the addresses it
// is asked to open.
class Install {
 public:
  explicit Install(const std::filesystem::path& binary) {
    namespace fs = std::filesystem;
    fs::copy_file(binary, folder_.path() / "korvane");
    fs::create_directory(folder_.path() / "bin");
    std::ofstream(bin() / "xdg-open")
        << "#!/bin/sh\necho \"$1\" >> \"" + (folder_.path() / "opened.txt").string() + "\"\n";
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
  }
  ~Install() { stop(); }

  std::filesystem::path bin() const { return folder_.path() / "bin"; }
  std::filesystem::path temporaryFolder() const { return folder_.path() / "tmp"; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::string log() const { return slurp(folder_.path() / "korvane.log"); }
  std::string opened() const { return slurp(folder_.path() / "opened.txt"); }
  // What /health answers for this folder: the program, then the folder's digest.
  std::string healthReply() const {
    const std::string spelled = folder_.path().string();
    return "Korvane/v2.3.3\n" +
           platform::toHex(platform::sha256(
               {reinterpret_cast<const std::uint8_t*>(spelled.data()), spelled.size()}));
  }

  // The stand-ins alone on PATH: a browser installed on the machine is never started.
  void start() { start(bin().string()); }
  // The program's temporary folder is tmp/ in the program folder: its window
  // profiles land there, and the start's clean-up never meets another run's.
  void start(const std::string& path) {
    auto p = spawn(path, (folder_.path() / "korvane").string(), {});
    ASSERT_TRUE(p) << p.error().text;
    process_.emplace(std::move(*p));
  }
  // Started with `args`, its standard output and error going to stdout.txt and
  // stderr.txt in the program folder.
  void startCapturing(const std::vector<std::string>& args) {
    std::vector<std::string> shellArgs = {
        "-c", "out=$1 err=$2; shift 2; exec \"$0\" \"$@\" >\"$out\" 2>\"$err\"",
        (folder_.path() / "korvane").string(), (folder_.path() / "stdout.txt").string(),
        (folder_.path() / "stderr.txt").string()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    auto p = spawn(bin().string(), "/bin/sh", shellArgs);
    ASSERT_TRUE(p) << p.error().text;
    process_.emplace(std::move(*p));
  }
  std::string standardOutput() const { return slurp(folder_.path() / "stdout.txt"); }
  std::string standardError() const { return slurp(folder_.path() / "stderr.txt"); }
  // One more start of the same folder, left to the caller.
  Result<platform::Process> launch() { return launch(bin().string()); }
  Result<platform::Process> launch(const std::string& path) {
    return spawn(path, (folder_.path() / "korvane").string(), {});
  }

 private:
  Result<platform::Process> spawn(const std::string& path, const std::string& program,
                                  const std::vector<std::string>& args) {
    setenv("PATH", path.c_str(), 1);
    std::filesystem::create_directories(temporaryFolder());
    std::optional<std::string> oldTmpdir;
    if (const char* old = std::getenv("TMPDIR")) oldTmpdir = old;
    setenv("TMPDIR", temporaryFolder().c_str(), 1);
    auto p = platform::Process::start(program, args, "/");
    if (oldTmpdir) {
      setenv("TMPDIR", oldTmpdir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    return p;
  }

 public:
  // SIGKILL, then the wait for the process to be gone.
  void stop() {
    if (!process_) return;
    (void)process_->terminate(1);
    (void)process_->wait();
    process_.reset();
  }

  platform::Process& process() { return *process_; }
  void forget() { process_.reset(); }

  // The port named by the last start line, once it is written.
  std::optional<std::uint16_t> servingPort(std::size_t logFrom = 0) {
    std::smatch m;
    std::string text;
    bool found = eventually([&] {
      text = log().substr(std::min(logFrom, log().size()));
      return std::regex_search(text, m, std::regex("démarré sur 127\\.0\\.0\\.1:(\\d+),"));
    });
    if (!found) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(m[1].str()));
  }

 private:
  TempFolder folder_;
  std::optional<platform::Process> process_;
};

// The access token carried by the page.
inline std::string tokenOf(const std::string& page) {
  std::smatch m;
  if (!std::regex_search(page, m,
                         std::regex("<meta name=\"lanceur-token\" content=\"([^\"]*)\">"))) {
    return {};
  }
  return m[1].str();
}

}  // namespace korvane::test
