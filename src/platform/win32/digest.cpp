// Digest facility: MD5, SHA-1 and SHA-256 through BCrypt.
#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/bcrypt_status.h"
#include "platform/win32/unique_handle.h"

namespace wd::platform {
namespace win32 {
namespace {

// Computes digests piecewise: Create takes the shared provider for the algorithm, makes a hash
// object from it and hands that to a BcryptHasher, which is fed by any number of Update calls and
// ended by one Finish. The providers belong to the single process-wide digest object and serve
// every hasher, while each hasher owns its own hash handle. A failed BCrypt call comes back as an
// error carrying its NTSTATUS.
struct AlgorithmTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Close(Handle h) noexcept { return BCRYPT_SUCCESS(::BCryptCloseAlgorithmProvider(h, 0)); }
};
struct HashTraits {
  using Handle = BCRYPT_HASH_HANDLE;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Close(Handle h) noexcept { return BCRYPT_SUCCESS(::BCryptDestroyHash(h)); }
};
using UniqueAlgorithm = UniqueHandle<AlgorithmTraits>;
using UniqueHash = UniqueHandle<HashTraits>;

/// Algorithm providers are costly to open: each is opened once, on first use, and kept.
class Providers {
 public:
  // Threads racing for the same algorithm wait in call_once until the first has opened it. A
  // failed open returns normally from the lambda, so it counts as done: the stored status is
  // reported on every later call and the open is not retried. The handle returned is borrowed; the
  // slot keeps ownership.
  Result<BCRYPT_ALG_HANDLE> Get(DigestAlgorithm algorithm) {
    Slot& slot = slots_[static_cast<int>(algorithm)];
    std::call_once(slot.once, [&] {
      const wchar_t* id = algorithm == DigestAlgorithm::kMd5    ? BCRYPT_MD5_ALGORITHM
                          : algorithm == DigestAlgorithm::kSha1 ? BCRYPT_SHA1_ALGORITHM
                                                                : BCRYPT_SHA256_ALGORITHM;
      slot.status = ::BCryptOpenAlgorithmProvider(slot.handle.put(), id, nullptr, 0);
    });
    if (!BCRYPT_SUCCESS(slot.status)) return Fail(BcryptStatusError("BCryptOpenAlgorithmProvider", slot.status));
    return slot.handle.get();
  }

 private:
  struct Slot {
    std::once_flag once;
    UniqueAlgorithm handle;
    NTSTATUS status = 0;
  };
  // Indexed by the enum's numeric value, which must therefore stay within 0 to 2.
  Slot slots_[3];
};

class BcryptHasher final : public Hasher {
 public:
  BcryptHasher(UniqueHash hash, ULONG length) : hash_(std::move(hash)), length_(length) {}

  Status Update(std::span<const std::byte> data) override {
    if (!hash_) return Fail("hash already finished");
    while (!data.empty()) {
      // BCrypt takes a 32-bit length, so larger input goes in pieces: 5 GiB is hashed as
      // 4294967295 bytes, then 1073741825. Empty input makes no call and succeeds.
      const auto chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), std::numeric_limits<ULONG>::max()));
      // BCryptHashData takes a non-const pointer but does not write through it.
      const NTSTATUS st = ::BCryptHashData(hash_.get(), reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data())),
                                           chunk, 0);
      if (!BCRYPT_SUCCESS(st)) return Fail(BcryptStatusError("BCryptHashData", st));
      data = data.subspan(chunk);
    }
    return Ok();
  }

  Result<std::vector<std::byte>> Finish() override {
    if (!hash_) return Fail("hash already finished");
    std::vector<std::byte> digest(length_);
    // The buffer length must equal the algorithm's digest size exactly, or the call fails.
    const NTSTATUS st = ::BCryptFinishHash(hash_.get(), reinterpret_cast<PUCHAR>(digest.data()), length_, 0);
    // Dropped before the status is checked, so a failed finish also ends the hasher.
    hash_.reset();  // a finished hash object cannot be used again
    if (!BCRYPT_SUCCESS(st)) return Fail(BcryptStatusError("BCryptFinishHash", st));
    return digest;
  }

 private:
  UniqueHash hash_;
  ULONG length_;
};

class BcryptDigest final : public Digest {
 public:
  Result<std::unique_ptr<Hasher>> Create(DigestAlgorithm algorithm) override {
    auto provider = providers_.Get(algorithm);
    if (!provider) return std::unexpected(provider.error());
    UniqueHash hash;
    // No object buffer: the system allocates the hash object and frees it with the handle.
    NTSTATUS st = ::BCryptCreateHash(*provider, hash.put(), nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(st)) return Fail(BcryptStatusError("BCryptCreateHash", st));
    DWORD length = 0;
    ULONG got = 0;
    // Asking the hash object for its digest size avoids a table here: 16 bytes for MD5, 32 for
    // SHA-256.
    st = ::BCryptGetProperty(hash.get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &got, 0);
    if (!BCRYPT_SUCCESS(st)) return Fail(BcryptStatusError("BCryptGetProperty", st));
    return std::make_unique<BcryptHasher>(std::move(hash), length);
  }

 private:
  Providers providers_;
};

}  // namespace
}  // namespace win32

Digest& NativeDigest() {
  static win32::BcryptDigest digest;
  return digest;
}

}  // namespace wd::platform
