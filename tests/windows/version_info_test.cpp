// The version info backend against real version resources (the programs in version_fixtures).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/win32/backends_system.h"
#include "platform/win32/strings.h"
#include "platform/win32/win32.h"
#include "platform/platform.h"
#include "platform/win32/platform_win32.h"
#include "utils/versioninfo.h"

#include <winver.h>

namespace wd {
namespace {

namespace fs = std::filesystem;
using platform::VersionValue;

/// A version fixture program's Windows path. The build folder is a Linux path, which Wine shows as drive Z:.
std::string VersionFixture(std::string_view exe) {
  std::string path = std::string("Z:") + WD_VERSION_FIXTURE_DIR + "/" + std::string(exe);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

/// A temporary folder of its own for the test, removed afterwards.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("wd-version-" + std::to_string(::GetCurrentProcessId()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct ReadBlock {
  std::vector<std::byte> block;

  /// The bytes of a queried value, checked to lie inside the block.
  std::span<const std::byte> Bytes(const VersionValue& v, std::size_t bytes) const {
    EXPECT_GE(v.offset, 0);
    EXPECT_LE(static_cast<std::size_t>(v.offset) + bytes, block.size());
    if (v.offset < 0 || static_cast<std::size_t>(v.offset) + bytes > block.size()) return {};
    return std::span<const std::byte>(block).subspan(static_cast<std::size_t>(v.offset), bytes);
  }
  /// A queried string value: `length` characters including the NUL.
  std::wstring Text(const VersionValue& v) const {
    auto bytes = Bytes(v, v.length * sizeof(wchar_t));
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), bytes.size());
    return std::wstring(text.c_str());  // up to the NUL
  }
};

ReadBlock Read(const std::string& path) {
  auto& info = platform::Win32VersionInfo();
  auto size = info.Size(path);
  EXPECT_TRUE(size.has_value()) << path << ": " << size.error().Message();
  if (!size) return {};
  auto block = info.Block(path, *size);
  EXPECT_TRUE(block.has_value()) << path << ": " << block.error().Message();
  if (!block) return {};
  EXPECT_EQ(block->size(), *size);
  return {std::move(*block)};
}

TEST(VersionInfo, ReadsTheFixedInfoTranslationAndStrings) {
  TempDir temp;
  // The same program under a name with non-ASCII letters, to see the path reach the system intact.
  const fs::path copy = temp.path() / L"versi\u00F3n-\u00FC.exe";
  fs::copy_file(NativePath(VersionFixture("wd_version_full.exe")), copy);

  for (const std::string& path : {VersionFixture("wd_version_full.exe"), PathText(copy)}) {
    SCOPED_TRACE(path);
    auto& info = platform::Win32VersionInfo();
    const ReadBlock r = Read(path);
    ASSERT_FALSE(r.block.empty());

    auto root = info.Query(r.block, "\\");
    ASSERT_TRUE(root.has_value()) << root.error().Message();
    ASSERT_EQ(root->length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed{};
    auto fixedBytes = r.Bytes(*root, sizeof fixed);
    ASSERT_EQ(fixedBytes.size(), sizeof fixed);
    std::memcpy(&fixed, fixedBytes.data(), sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwFileVersionMS, (4u << 16) | 5u);
    EXPECT_EQ(fixed.dwFileVersionLS, (6u << 16) | 7u);

    auto translation = info.Query(r.block, "\\VarFileInfo\\Translation");
    ASSERT_TRUE(translation.has_value()) << translation.error().Message();
    ASSERT_EQ(translation->length, 4u);
    std::uint16_t pair[2] = {};
    auto pairBytes = r.Bytes(*translation, sizeof pair);
    ASSERT_EQ(pairBytes.size(), sizeof pair);
    std::memcpy(pair, pairBytes.data(), sizeof pair);
    EXPECT_EQ(pair[0], 0x0409);
    EXPECT_EQ(pair[1], 1200);

    // The key's letter case does not matter.
    for (const char* sub : {"\\StringFileInfo\\040904b0\\ProductVersion", "\\StringFileInfo\\040904B0\\ProductVersion"}) {
      auto product = info.Query(r.block, sub);
      ASSERT_TRUE(product.has_value()) << product.error().Message();
      EXPECT_EQ(product->length, 6u) << "characters with the NUL";
      EXPECT_EQ(r.Text(*product), L"4.5.6");
    }
    auto original = info.Query(r.block, "\\StringFileInfo\\040904b0\\OriginalFilename");
    ASSERT_TRUE(original.has_value());
    EXPECT_EQ(r.Text(*original), L"wd_version_full.exe");

    for (const char* missing : {"\\StringFileInfo\\040904b0\\NoSuchValue", "\\StringFileInfo\\040704b0\\ProductVersion"}) {
      auto q = info.Query(r.block, missing);
      ASSERT_FALSE(q.has_value()) << missing;
      EXPECT_EQ(q.error().Code(), ERROR_RESOURCE_TYPE_NOT_FOUND) << missing;
    }
  }
}

TEST(VersionInfo, AnEmptyProductVersionIsOneNul) {
  const ReadBlock r = Read(VersionFixture("wd_version_empty_product.exe"));
  ASSERT_FALSE(r.block.empty());
  auto product = platform::Win32VersionInfo().Query(r.block, "\\StringFileInfo\\040904b0\\ProductVersion");
  ASSERT_TRUE(product.has_value()) << product.error().Message();
  EXPECT_EQ(product->length, 1u);
  EXPECT_EQ(r.Text(*product), L"");
}

/// What version.dll itself gives for the file: the size it asks for and the block it fills.
std::vector<std::byte> SystemBlock(const std::string& path) {
  const std::wstring file = platform::win32::Widen(path);
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &handle);
  EXPECT_NE(size, 0u) << path;
  std::vector<std::byte> block(size);
  EXPECT_TRUE(::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) << path;
  return block;
}

/// The resource's own bytes at the start of a block (its first field is their count).
std::vector<std::byte> Resource(const std::vector<std::byte>& block) {
  if (block.size() < 2) return {};
  const std::size_t length = std::to_integer<std::size_t>(block[0]) | (std::to_integer<std::size_t>(block[1]) << 8);
  return std::vector<std::byte>(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(length, block.size())));
}

TEST(VersionInfo, TheBlockIsTheSystemsReadOnceAndServesOnlyItsOwnFile) {
  const std::string full = VersionFixture("wd_version_full.exe");
  const std::string empty = VersionFixture("wd_version_empty_product.exe");
  // The program itself too: a large file, where each system read is costly.
  std::string program = std::string("Z:") + WD_PROGRAM_PATH;
  std::replace(program.begin(), program.end(), '/', '\\');
  for (const std::string& path : {full, empty, program}) {
    SCOPED_TRACE(path);
    const std::vector<std::byte> system = SystemBlock(path);
    const ReadBlock ours = Read(path);
    EXPECT_EQ(ours.block.size(), system.size()) << "the size the system asks for";
    ASSERT_FALSE(Resource(system).empty());
    EXPECT_TRUE(Resource(ours.block) == Resource(system)) << "the resource's bytes";
  }

  // The size of one file and then of another: the block asked for next is the first file's own.
  auto& info = platform::Win32VersionInfo();
  auto fullSize = info.Size(full);
  auto emptySize = info.Size(empty);
  ASSERT_TRUE(fullSize && emptySize);
  auto fullBlock = info.Block(full, *fullSize);
  ASSERT_TRUE(fullBlock);
  EXPECT_TRUE(Resource(*fullBlock) == Resource(SystemBlock(full)));
  auto emptyBlock = info.Block(empty, *emptySize);
  ASSERT_TRUE(emptyBlock);
  EXPECT_TRUE(Resource(*emptyBlock) == Resource(SystemBlock(empty)));
}

TEST(VersionInfo, AnEmptyBlockIsRefusedBeforeTheSystemReadsIt) {
  auto q = platform::Win32VersionInfo().Query({}, "\\");
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().Code(), ERROR_INVALID_PARAMETER);
}

TEST(VersionInfo, FilesWithoutAResourceGiveTheSystemCode) {
  TempDir temp;
  const fs::path text = temp.path() / "notes.exe";
  std::ofstream(text) << "not a program, only text named like one\n";

  const struct {
    std::string path;
    std::int64_t code;
  } cases[] = {
      {VersionFixture("wd_version_none.exe"), ERROR_RESOURCE_DATA_NOT_FOUND},
      {PathText(text), ERROR_RESOURCE_DATA_NOT_FOUND},
      {PathText(temp.path() / "missing.exe"), ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto size = platform::Win32VersionInfo().Size(c.path);
    ASSERT_FALSE(size.has_value());
    EXPECT_EQ(size.error().Code(), c.code);
    auto block = platform::Win32VersionInfo().Block(c.path, 1024);
    ASSERT_FALSE(block.has_value());
    EXPECT_EQ(block.error().Code(), c.code);
  }
}

// Only "this file has no version resource" means no version; a file that cannot be read (here
// held open by another without sharing) is an error that names it, never "no version".
TEST(VersionInfo, AFileVersionIsReadAbsentOrAFailureWithItsReason) {
  platform::ScopedPlatform scope{platform::win32::Win32Platform()};
  auto full = utils::ReadFileVersion(VersionFixture("wd_version_full.exe"));
  ASSERT_TRUE(full) << full.error().Message();
  ASSERT_TRUE(*full);
  EXPECT_EQ((*full)->Text(), "4.5.6.7");

  TempDir temp;
  const fs::path text = temp.path() / "notes.dll";
  std::ofstream(text) << "not a program\n";
  for (const std::string& path : {VersionFixture("wd_version_none.exe"), PathText(text)}) {
    auto none = utils::ReadFileVersion(path);
    ASSERT_TRUE(none) << path << ": " << none.error().Message();
    EXPECT_FALSE(*none) << path;
  }

  const fs::path held = temp.path() / "held.exe";
  fs::copy_file(NativePath(VersionFixture("wd_version_full.exe")), held);
  HANDLE handle = ::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  auto unreadable = utils::ReadFileVersion(PathText(held));
  auto missing = utils::ReadFileVersion(PathText(temp.path() / "missing.exe"));
  ::CloseHandle(handle);
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().Message().find("held.exe"), std::string::npos) << unreadable.error().Message();
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace wd
