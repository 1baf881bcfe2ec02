// One Korvane per program folder: a start takes the folder's lock before it
// serves, or hands over to the Korvane that holds it, whatever port that one
// found.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/instance_lock.h"

namespace korvane::app {

struct App;

inline constexpr std::string_view kLockFileName = "korvane.lock";

// SHA-256 hex of the folder's path as the platform spells it (in UTF-8): tells
// which folder a Korvane serves without showing the path.
std::string folderDigest(const std::filesystem::path& folder);

// The /health body of a Korvane serving `folder`: the program line, then the
// folder's digest.
std::string healthBody(const std::filesystem::path& folder);

// True when a /health reply comes from this program serving the folder whose
// digest is `digest`.
bool servesFolder(int status, std::string_view body, std::string_view digest);

// The lock file's record of the port, and its reading: none until the whole
// record (digits and the line end) is there.
std::string portRecord(std::uint16_t port);
std::optional<std::uint16_t> portFromRecord(std::string_view record);

// What the start may do once it has looked for another Korvane of its folder.
class FolderClaim {
 public:
  explicit FolderClaim(std::optional<platform::InstanceLock> lock) : lock_(std::move(lock)) {}
  // Once listening: the port for the starts that find the lock held.
  void recordPort(std::uint16_t port, const std::function<void(const std::string&)>& log);

 private:
  // Held for the life of the process; none when the folder allows no lock file.
  std::optional<platform::InstanceLock> lock_;
};

struct ClaimSeams {
  std::filesystem::path folder;
  std::function<void(const std::string&)> log;
  // True when a Korvane of the folder with this digest answers /health on `port`.
  std::function<bool(std::uint16_t port, std::string_view digest)> answers;
  // Opens a window on the Korvane at this address.
  std::function<void(const std::string& address)> handOver;
  std::uint16_t usualPort = 48722;
  // How long a held lock with no answering Korvane behind it is waited for (its
  // holder starting, or ending and draining).
  std::chrono::milliseconds patience{15000};
};

// The claim when this start is the folder's server; none once it has handed over.
// A folder held by a Korvane that never answers is a failure: nothing serves it
// for this start, and the error says why.
Result<std::optional<FolderClaim>> claimFolder(const ClaimSeams& seams);

// claimFolder with the real probe and the app's window.
Result<std::optional<FolderClaim>> claimProgramFolder(App& app, bool openWindow = true);

}  // namespace korvane::app
