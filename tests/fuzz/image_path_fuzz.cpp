// The installation folder from the Korvalis service's command line (its "ImagePath"), read from
// the registry as the program does: the first byte says whether the value is of the expandable
// type (odd) or plain text (even), the rest is the value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fakes/fake_platform.h"
#include "utils/discovery.h"

namespace {

using namespace wd;

constexpr std::string_view kProduct = "Korvalis";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fakes::FakePlatform* platform = new fakes::FakePlatform();
  if (size == 0) return 0;
  const std::uint32_t type = (data[0] & 1) != 0 ? 2 : 1;  // REG_EXPAND_SZ or REG_SZ
  const std::string imagePath(reinterpret_cast<const char*>(data) + 1, size - 1);
  platform->registry.Put(utils::kKorvalisServiceKey, "ImagePath", imagePath, platform::RegistryView::kDefault, type);

  auto folder = utils::KorvalisInstallationDir();
  if (!folder) __builtin_trap();  // the value is there
  const std::string& dir = *folder;
  // No quote is left at either end, the folder ends at the first product name it holds, and a
  // folder read again as a command line is itself.
  if (!dir.empty() && (dir.front() == '"' || dir.back() == '"')) __builtin_trap();
  if (const auto at = dir.find(kProduct); at != std::string::npos && at + kProduct.size() != dir.size()) __builtin_trap();
  if (utils::KorvalisDirectoryFromImagePath(dir) != dir) __builtin_trap();
  if (type == 1 && dir.size() > imagePath.size()) __builtin_trap();
  return 0;
}
