// Fuzz target of the ZIP reader as the repair uses it: open the input as an archive, list it
// (every name through SafeJoin), apply the repair's bound on what the entries claim, and read
// every entry to its end, which must never give more than the entry claimed. With
// WD_FUZZ_SEED_DIR set, it first writes its seed archives into that folder (scripts/fuzz points
// it at the target's corpus).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "common/zip/zip.h"
#include "services/restore/package_restore.h"
#include "unit/common/zip/zip_writer.h"

namespace {

namespace zt = wd::zip::testing;

// Deflate can expand about a thousandfold; stop each entry after this much so that a bomb costs
// time in proportion to the input, not to what it claims.
constexpr std::size_t kMaxOutputPerEntry = 8 << 20;

std::vector<std::string> Seeds() {
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) text += "seed line " + std::to_string(i) + "\n";
  std::vector<std::string> seeds;
  seeds.push_back(zt::BuildZip({zt::FileSpec("dir/", "").Stored().Mode(040755), zt::FileSpec("dir/a.txt", text),
                                zt::FileSpec("b.bin", zt::NoiseBytes(300, 1)).Stored()}));
  seeds.push_back(zt::BuildZip({zt::FileSpec("big64.txt", text).Zip64(), zt::FileSpec("s64", "stored").Stored().Zip64()},
                               zt::ArchiveSpec().Zip64End()));
  seeds.push_back(zt::BuildZip({zt::FileSpec("../up.txt", "x"), zt::FileSpec("C:\\abs.txt", "y").MadeBy(zt::kMadeByMsDos, 0x21)},
                               zt::ArchiveSpec().Comment("a comment")));
  seeds.push_back(zt::BuildZip({zt::FileSpec("enc", "e").Flags(1), zt::FileSpec("bz", "b").Method(12),
                                zt::FileSpec("crc", "c").ClaimCrc(5)}));
  seeds.push_back(zt::BuildZip({}));
  return seeds;
}

void WriteSeeds(const char* folder) {
  std::filesystem::create_directories(folder);
  const std::vector<std::string> seeds = Seeds();
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream(std::filesystem::path(folder) / ("seed-" + std::to_string(i) + ".zip"), std::ios::binary) << seeds[i];
  }
}

// A joined name must stay strictly below the folder, with no element that could climb out.
void CheckJoin(const std::string& name) {
  constexpr std::string_view kFolder = "C:\\extract\\";
  const auto joined = wd::zip::SafeJoin("C:\\extract", name);
  if (!joined) return;
  if (!joined->starts_with(kFolder) || joined->size() == kFolder.size()) __builtin_trap();
  std::string_view rest = std::string_view(*joined).substr(kFolder.size());
  if (rest.find(':') != std::string_view::npos || rest.find('/') != std::string_view::npos) __builtin_trap();
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\\'), rest.size());
    const std::string_view element = rest.substr(0, end);
    if (element.empty() || element.find_first_not_of(". ") == std::string_view::npos) __builtin_trap();
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("WD_FUZZ_SEED_DIR"); folder != nullptr && *folder != '\0') WriteSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = wd::zip::Archive::Open(wd::zip::MemorySource(std::as_bytes(std::span(data, size))));
  if (!archive) return 0;
  for (const wd::zip::Entry& entry : archive->entries()) CheckJoin(entry.name);

  // The bound holds exactly when the claims, added without wrapping, stay within it.
  using wd::services::restore::kMaxExtractedBytes;
  std::uint64_t claimed = 0;
  bool tooMuch = false;
  for (const wd::zip::Entry& entry : archive->entries()) {
    tooMuch = tooMuch || __builtin_add_overflow(claimed, entry.uncompressedSize, &claimed) || claimed > kMaxExtractedBytes;
  }
  const bool accepted = static_cast<bool>(wd::services::restore::CheckExtractedSize(*archive));
  if (accepted == tooMuch) __builtin_trap();

  std::vector<std::byte> buffer(64 * 1024);
  for (const wd::zip::Entry& entry : archive->entries()) {
    auto reader = archive->Open(entry);
    if (!reader) continue;
    std::uint64_t total = 0;
    while (total < kMaxOutputPerEntry) {
      auto got = (*reader)->Read(buffer);
      if (!got || *got == 0) break;
      total += *got;
      // What the bound counted is all that reading can give.
      if (total > entry.uncompressedSize) __builtin_trap();
    }
  }
  return 0;
}
