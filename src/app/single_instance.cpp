#include "app/single_instance.h"

#include <charconv>
#include <thread>

#include "app/app.h"
#include "platform/file.h"
#include "platform/http_client.h"
#include "platform/sha256.h"
#include "platform/terminal.h"
#include "text/unicode.h"

namespace korvane::app {

namespace {

constexpr std::chrono::milliseconds kProbeLimit{700};
// The program line, the line end and the digest, with room to spare.
constexpr std::size_t kProbeReplyBytes = 160;
constexpr std::size_t kRecordBytes = 16;
constexpr std::chrono::milliseconds kRetryDelay{50};

std::string_view firstLine(std::string_view body) {
  return body.substr(0, body.find('\n'));
}

bool probeHealth(std::uint16_t port, std::string_view digest) {
  platform::HttpGetOptions options;
  options.timeout = kProbeLimit;
  options.maxBodyBytes = kProbeReplyBytes;
  auto reply = platform::httpGet("http://127.0.0.1:" + std::to_string(port) + "/health", options);
  return reply && servesFolder(reply->status, reply->body, digest);
}

std::string addressOf(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

}  // namespace

std::string folderDigest(const std::filesystem::path& folder) {
  const std::string spelled = platform::fromPath(folder);
  const auto digest =
      platform::sha256({reinterpret_cast<const std::uint8_t*>(spelled.data()), spelled.size()});
  return platform::toHex(digest);
}

std::string healthBody(const std::filesystem::path& folder) {
  return std::string(kHealthReply) + "\n" + folderDigest(folder);
}

bool servesFolder(int status, std::string_view body, std::string_view digest) {
  if (!isHealthReply(status, body)) return false;
  const auto end = body.find('\n');
  if (end == std::string_view::npos) return false;
  return text::trimSpace(firstLine(body.substr(end + 1))) == digest;
}

std::string portRecord(std::uint16_t port) {
  return std::to_string(port) + "\n";
}

std::optional<std::uint16_t> portFromRecord(std::string_view record) {
  if (record.empty() || record.back() != '\n') return std::nullopt;
  record.remove_suffix(1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(record.data(), record.data() + record.size(), port);
  if (ec != std::errc{} || end != record.data() + record.size() || port == 0) return std::nullopt;
  return port;
}

void FolderClaim::recordPort(std::uint16_t port,
                             const std::function<void(const std::string&)>& log) {
  if (!lock_) return;
  if (auto written = lock_->writeRecord(portRecord(port)); !written) {
    log("Écriture du port dans le verrou du dossier impossible : " + written.error().text);
  }
}

Result<std::optional<FolderClaim>> claimFolder(const ClaimSeams& seams) {
  const std::string digest = folderDigest(seams.folder);
  const auto path = seams.folder / std::string(kLockFileName);
  const auto giveUp = std::chrono::steady_clock::now() + seams.patience;
  for (;;) {
    auto lock = platform::InstanceLock::acquire(path);
    if (lock) {
      // A port left by an earlier holder must not send the next start there.
      if (auto cleared = lock->writeRecord(""); !cleared) {
        seams.log("Écriture du port dans le verrou du dossier impossible : " +
                  cleared.error().text);
      }
      return FolderClaim(std::move(*lock));
    }
    if (!platform::isHeldElsewhere(lock.error())) {
      // A read-only folder, or something other than a file in the lock's place:
      // the usual port alone tells whether this folder is served already.
      seams.log("Verrou du dossier impossible, démarrage sans verrou : " + lock.error().text);
      if (seams.answers(seams.usualPort, digest)) {
        seams.handOver(addressOf(seams.usualPort));
        return std::nullopt;
      }
      return FolderClaim(std::nullopt);
    }
    auto record = platform::readLockRecord(path, kRecordBytes);
    std::optional<std::uint16_t> port;
    if (record) port = portFromRecord(*record);
    if (port && seams.answers(*port, digest)) {
      seams.handOver(addressOf(*port));
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= giveUp) {
      seams.log("Un autre Korvane tient ce dossier sans répondre ; ce démarrage s’arrête");
      return fail(std::string(kLockFileName) + " est tenu par un autre Korvane qui ne répond pas" +
                  (port ? " sur le port " + std::to_string(*port)
                        : std::string(" et n’indique aucun port")));
    }
    std::this_thread::sleep_for(kRetryDelay);
  }
}

Result<std::optional<FolderClaim>> claimProgramFolder(App& app, bool openWindow) {
  return claimFolder(ClaimSeams{
      .folder = app.ctx.programFolder,
      .log = [&app](const std::string& line) { app.ctx.log.log(line); },
      .answers = probeHealth,
      .handOver =
          [&app, openWindow](const std::string& address) {
            platform::writeOutput("Korvane : " + address + "\n");
            if (openWindow) app.openWindow(address);
          },
  });
}

}  // namespace korvane::app
