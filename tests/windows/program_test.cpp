// The shipped program itself: its version resource as Windows reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win32/backends_system.h"
#include "platform/win32/win32.h"

#include <winver.h>

namespace wd {
namespace {

// Reads the built program's version resource in the order the API needs: Size gives the byte
// count, Block loads that many bytes, and Query finds a value in the block as an offset and a
// length. ProgramPath turns the build's slash path into a backslash path on drive Z:.
std::string ProgramPath() {
  std::string path = std::string("Z:") + WD_PROGRAM_PATH;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

TEST(Program, VersionResourceReadsBack) {
  auto& info = platform::Win32VersionInfo();
  auto size = info.Size(ProgramPath());
  ASSERT_TRUE(size.has_value()) << size.error().Message();
  auto block = info.Block(ProgramPath(), *size);
  ASSERT_TRUE(block.has_value());

  auto root = info.Query(*block, "\\");
  ASSERT_TRUE(root.has_value());
  // Checked before the copy below, which reads a whole VS_FIXEDFILEINFO from the block.
  ASSERT_GE(root->length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, block->data() + root->offset, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  // Each DWORD packs two version parts, the first in the high word: 1 and 0 here, 264 and 0 in the
  // next, together 1.0.264.0.
  EXPECT_EQ(fixed.dwFileVersionMS, (1u << 16) | 0u);
  EXPECT_EQ(fixed.dwFileVersionLS, (264u << 16) | 0u);
  EXPECT_EQ(fixed.dwProductVersionMS, (1u << 16) | 0u);
  EXPECT_EQ(fixed.dwProductVersionLS, (264u << 16) | 0u);
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));

  auto translation = info.Query(*block, "\\VarFileInfo\\Translation");
  ASSERT_TRUE(translation.has_value());
  ASSERT_EQ(translation->length, 4u);
  std::uint16_t lang = 0, codePage = 0;
  // The translation is two 16-bit words, language then code page. 0x0409 and 1200 (0x04B0) form
  // the 040904b0 in the string paths below.
  std::memcpy(&lang, block->data() + translation->offset, 2);
  std::memcpy(&codePage, block->data() + translation->offset + 2, 2);
  EXPECT_EQ(lang, 0x0409);
  EXPECT_EQ(codePage, 1200);

  struct Case {
    const char* name;
    const wchar_t* value;
  } cases[] = {
      {"ProductVersion", L"1.0.264"},
      {"FileVersion", L"1.0.264.0"},
      {"OriginalFilename", L"tarvex-watchdog-plugin.exe"},
      {"ProductName", L"Korvalis"},
  };
  for (const auto& c : cases) {
    auto v = info.Query(*block, std::string("\\StringFileInfo\\040904b0\\") + c.name);
    ASSERT_TRUE(v.has_value()) << c.name;
    // For strings the length counts characters, not bytes. Comparing through c_str() drops a
    // terminator included in that count.
    std::wstring text(reinterpret_cast<const wchar_t*>(block->data() + v->offset), v->length);
    EXPECT_EQ(std::wstring(text.c_str()), c.value) << c.name;
  }
  auto description = info.Query(*block, "\\StringFileInfo\\040904b0\\FileDescription");
  ASSERT_TRUE(description.has_value());
  EXPECT_GT(description->length, 1u);
}

}  // namespace
}  // namespace wd
