// The portable part of reading an executable's version resource. The walk through the resource
// tree is the system's (VerQueryValueW), which hands back where a value lies; what is fuzzed here
// is everything the program does with those answers: the bounds checks against the block, the
// translation list and the UTF-16 product version. The input is three answers (for "\", the
// translation list and the first translation's ProductVersion; each an 8-byte offset and a 4-byte
// length, little-endian) followed by the block itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_platform.h"
#include "utils/run.h"
#include "utils/versioninfo.h"

namespace {

using namespace wd;

constexpr std::size_t kAnswerSize = 12;
constexpr const char* kPath = "C:\\Korvalis\\agentcore\\tarvex-agent-core.exe";

platform::VersionValue Answer(const std::uint8_t* at) {
  std::int64_t offset = 0;
  std::uint32_t length = 0;
  std::memcpy(&offset, at, 8);
  std::memcpy(&length, at + 8, 4);
  return {static_cast<std::ptrdiff_t>(offset), length};
}

bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fakes::FakePlatform* platform = [] {
    utils::Run().displayOption = "no";
    return new fakes::FakePlatform();
  }();
  if (size < 3 * kAnswerSize) return 0;
  std::vector<std::byte> block(size - 3 * kAnswerSize);
  if (!block.empty()) std::memcpy(block.data(), data + 3 * kAnswerSize, block.size());
  platform->versionInfo.AddBlock(kPath, block);
  platform->versionInfo.OverrideValue(kPath, "\\", Answer(data));
  platform->versionInfo.OverrideValue(kPath, "\\VarFileInfo\\Translation", Answer(data + kAnswerSize));

  // The string's answer belongs to the key the translation list gives first, as read by the
  // program itself.
  const std::vector<std::uint8_t> bytes(data + 3 * kAnswerSize, data + size);
  if (auto keys = utils::VerQueryValueTranslations(bytes); keys && !keys->empty()) {
    if (keys->front().size() != 8) __builtin_trap();
    platform->versionInfo.OverrideValue(kPath, "\\StringFileInfo\\" + keys->front() + "\\ProductVersion",
                                        Answer(data + 2 * kAnswerSize));
  }

  const auto corrupted = utils::IsExecutableCorrupted(kPath);
  const auto version = utils::GetExecutableProductVersion(kPath);
  if (corrupted.value != static_cast<bool>(corrupted.error)) __builtin_trap();
  if (!corrupted.value && (!version || version->empty())) __builtin_trap();
  if (version && !ValidUtf8(*version)) __builtin_trap();
  return 0;
}
