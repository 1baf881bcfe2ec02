// What process tests need around the children they start on POSIX: an
// environment made before the fork, and the processes running from a folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace korvane::test {

// Variables to set (a value) or remove (none) in a child's environment.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with `changes` made, ready for execve: built
// before a fork, since the child may not allocate.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const EnvChanges& changes) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (!changes.contains(entry.substr(0, entry.find('=')))) entries_.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
      if (value) entries_.push_back(name + "=" + *value);
    }
    for (auto& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  char** envp() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// The processes whose image lies below `folder` (Linux: /proc/<pid>/exe).
inline std::vector<long> processesBelow(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<long> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    const fs::path image = fs::read_symlink(entry.path() / "exe", gone);
    if (!gone && image.string().rfind(folder.string() + "/", 0) == 0)
      pids.push_back(std::stol(name));
  }
  return pids;
}

}  // namespace korvane::test
