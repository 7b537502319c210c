// The host build's digests (OpenSSL libcrypto), secure random bytes (getrandom) and clock.
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/errors.h"
#include "platform/platform.h"

namespace wd::platform {
namespace {

// Backs the Digest, Random and Clock interfaces with OpenSSL, getrandom and the C++ and C time
// libraries. OpenSslDigest prepares a context and hands it to an OpenSslHasher, which owns it from
// then on. A hasher takes any number of updates and one Finish, after which both calls are
// refused. The Native functions at the end each give out one shared object.
class OpenSslHasher final : public Hasher {
 public:
  explicit OpenSslHasher(EVP_MD_CTX* ctx) : ctx_(ctx) {}
  ~OpenSslHasher() override { EVP_MD_CTX_free(ctx_); }
  OpenSslHasher(const OpenSslHasher&) = delete;
  OpenSslHasher& operator=(const OpenSslHasher&) = delete;

  Status Update(std::span<const std::byte> data) override {
    if (finished_) return Fail("hash already finished");
    if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) return Fail("EVP_DigestUpdate failed");
    return Ok();
  }
  Result<std::vector<std::byte>> Finish() override {
    if (finished_) return Fail("hash already finished");
    // Set before the final call, so a failed finish also closes the hasher: the context cannot go
    // on without a new init.
    finished_ = true;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_, out, &len) != 1) return Fail("EVP_DigestFinal_ex failed");
    // The buffer has room for the largest digest; len is the real size, such as 32 bytes for
    // SHA-256 or 16 for MD5.
    std::vector<std::byte> digest(len);
    std::memcpy(digest.data(), out, len);
    return digest;
  }

 private:
  EVP_MD_CTX* ctx_;
  bool finished_ = false;
};

class OpenSslDigest final : public Digest {
 public:
  Result<std::unique_ptr<Hasher>> Create(DigestAlgorithm algorithm) override {
    // Any value other than kMd5 and kSha1 selects SHA-256.
    const EVP_MD* md = algorithm == DigestAlgorithm::kMd5    ? EVP_md5()
                       : algorithm == DigestAlgorithm::kSha1 ? EVP_sha1()
                                                             : EVP_sha256();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) return Fail("EVP_MD_CTX_new failed");
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
      // No hasher owns the context yet, so it must be freed here.
      EVP_MD_CTX_free(ctx);
      return Fail("EVP_DigestInit_ex failed");
    }
    return std::make_unique<OpenSslHasher>(ctx);
  }
};

class GetrandomRandom final : public Random {
 public:
  Status Fill(std::span<std::byte> out) override {
    std::size_t done = 0;
    // getrandom may give fewer bytes than asked for large requests, so the loop goes on from where
    // it stopped. An empty span succeeds without a call.
    while (done < out.size()) {
      ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(ErrnoError("getrandom", errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return Ok();
  }
};

class HostClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }
  LocalTime ToLocal(TimePoint t) override {
    // Only the zone lookup works in whole seconds; the result carries t itself with its full
    // precision.
    std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    // The offset is in seconds east of UTC, so one hour ahead is 3600.
    return LocalTime{t, static_cast<int>(tm.tm_gmtoff), tm.tm_zone != nullptr ? tm.tm_zone : "UTC"};
  }
  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

// The static is built on the first call, which C++ makes safe across threads, and the reference
// stays good until the program's exit.
Digest& NativeDigest() {
  static OpenSslDigest digest;
  return digest;
}
Random& NativeRandom() {
  static GetrandomRandom random;
  return random;
}
Clock& NativeClock() {
  static HostClock clock;
  return clock;
}

}  // namespace wd::platform
