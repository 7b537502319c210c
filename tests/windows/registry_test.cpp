// What is particular to the registry backend over Wine's real registry: text data as other programs
// may have stored it, and the flush. The cases every backend shares are in the contract suite.
#include <gtest/gtest.h>

#include <string>

#include "fixture_support.h"
#include "platform/win32/backends_system.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"

namespace wd {
namespace {

using platform::RegistryView;

/// Each test works below its own key in SOFTWARE and removes it, with everything below, in both
/// views afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "WdRegistryTest_" + std::to_string(::GetCurrentProcessId());
    software_ = "SOFTWARE\\" + name_;
    TearDown();
  }
  void TearDown() override {
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      platform::win32::UniqueHkey parent;
      if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | view, parent.put()) == ERROR_SUCCESS) {
        ::RegDeleteTreeW(parent.get(), platform::win32::Widen(name_).c_str());
      }
    }
  }

  platform::Registry& registry_ = platform::Win32Registry();
  std::string name_;
  std::string software_;
};

TEST_F(RegistryTest, TextStoredWithoutItsTerminatorOrWithPaddingReadsAsTheText) {
  ASSERT_TRUE(registry_.CreateKey(software_, RegistryView::k32).has_value());
  // Wine and Windows give REG_SZ data back exactly as stored.
  const struct {
    const char* name;
    DWORD type;
    std::wstring data;
    DWORD bytes;  // how much of `data` is stored
    std::string expected;
  } cases[] = {
      {"Unterminated", REG_SZ, L"ab", 4, "ab"},
      {"OddLength", REG_SZ, L"ab", 5, "ab"},
      {"ExtraNuls", REG_SZ, std::wstring(L"ab\0\0\0", 5), 10, "ab"},
      {"StopsAtFirstNul", REG_SZ, std::wstring(L"ab\0cd\0", 6), 12, "ab"},
      {"Empty", REG_SZ, L"", 0, ""},
      {"ExpandNotExpanded", REG_EXPAND_SZ, L"%SystemRoot%\\x", 30, "%SystemRoot%\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wintest::WriteRegistryValue(software_, c.name, c.type, c.data.data(), c.bytes, KEY_WOW64_32KEY);
    auto r = registry_.ReadString(software_, c.name, RegistryView::k32);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST_F(RegistryTest, FlushSucceeds) {
  // Wine accepts the flush without writing the hive (its files lag until the server saves them), so
  // only the result can be checked here.
  EXPECT_TRUE(registry_.Flush().has_value());
}

}  // namespace
}  // namespace wd
