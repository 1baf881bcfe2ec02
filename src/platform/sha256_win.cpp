#include <windows.h>
// bcrypt.h needs the Windows types first.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "platform/sha256.h"

namespace korvane::platform {

namespace {

// Opening an algorithm provider is costly and the handle may be shared between
// threads, so one serves every hash of the process.
class Sha256Provider {
 public:
  Sha256Provider() {
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      handle_ = nullptr;
    }
  }
  ~Sha256Provider() {
    if (handle_ != nullptr) ::BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Sha256Provider(const Sha256Provider&) = delete;
  Sha256Provider& operator=(const Sha256Provider&) = delete;

  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

BCRYPT_ALG_HANDLE sha256Provider() {
  static Sha256Provider provider;
  return provider.get();
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE provider = sha256Provider();
  // Failing to set up a digest means the system's crypto library is unusable.
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(::BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    std::abort();
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    // BCrypt takes a non-const pointer but does not write through it.
    ::BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()), chunk, 0);
    bytes = bytes.subspan(chunk);
  }
}

Digest Sha256::finish() {
  Digest digest{};
  ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}

}  // namespace korvane::platform
