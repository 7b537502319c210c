// Random facility: the system's preferred generator through BCrypt.
#include <algorithm>
#include <limits>
#include <span>

#include "platform/platform.h"
#include "platform/win32/bcrypt_status.h"

namespace wd::platform {
namespace win32 {
namespace {

class BcryptRandom final : public Random {
 public:
  // An empty span succeeds without calling the generator; after a failure, the chunks filled
  // earlier keep their new bytes.
  Status Fill(std::span<std::byte> out) override {
    while (!out.empty()) {
      // The call takes its length as a 32-bit ULONG, so a 5 GiB span needs two rounds: 4294967295
      // bytes, then 1073741825.
      const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), std::numeric_limits<ULONG>::max()));
      const NTSTATUS st =
          ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (!BCRYPT_SUCCESS(st)) return Fail(BcryptStatusError("BCryptGenRandom", st));
      out = out.subspan(chunk);
    }
    return Ok();
  }
};

}  // namespace
}  // namespace win32

Random& NativeRandom() {
  static win32::BcryptRandom random;
  return random;
}

}  // namespace wd::platform
