// The registry backend against Wine's real registry, in both views of HKEY_LOCAL_MACHINE.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/backends_system.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"

namespace wd {
namespace {

using platform::RegistryValueInfo;
using platform::RegistryValueType;
using platform::RegistryView;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

std::uint32_t TypeOf(RegistryValueType t) { return static_cast<std::uint32_t>(t); }

/// Writes a value with any type and raw bytes, as other programs may have stored it.
void WriteRaw(const std::string& key, const std::string& value, DWORD type, const void* data, DWORD bytes,
              REGSAM view = 0) {
  platform::win32::UniqueHkey h;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, platform::win32::Widen(key).c_str(), 0, KEY_SET_VALUE | view,
                            h.put()),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(h.get(), platform::win32::Widen(value).c_str(), 0, type,
                             static_cast<const BYTE*>(data), bytes),
            ERROR_SUCCESS);
}

/// Each test works below its own keys (in SOFTWARE, whose views are separate, and in SYSTEM, which
/// both views share) and removes them, with everything below, in both views afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "WdRegistryTest_" + std::to_string(::GetCurrentProcessId());
    software_ = "SOFTWARE\\" + name_;
    system_ = "SYSTEM\\" + name_;
    TearDown();
  }
  void TearDown() override {
    for (const wchar_t* base : {L"SOFTWARE", L"SYSTEM"}) {
      for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        platform::win32::UniqueHkey parent;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, base, 0, KEY_ALL_ACCESS | view, parent.put()) == ERROR_SUCCESS) {
          ::RegDeleteTreeW(parent.get(), platform::win32::Widen(name_).c_str());
        }
      }
    }
  }

  platform::Registry& registry_ = platform::Win32Registry();
  std::string name_;
  std::string software_;
  std::string system_;
};

TEST_F(RegistryTest, WritesAndReadsTextInEachView) {
  for (RegistryView view : {RegistryView::kDefault, RegistryView::k32, RegistryView::k64}) {
    SCOPED_TRACE(static_cast<int>(view));
    const std::string key = software_ + "\\View" + std::to_string(static_cast<int>(view));
    ASSERT_TRUE(registry_.CreateKey(key, view).has_value());
    ASSERT_TRUE(registry_.CreateKey(key, view).has_value()) << "an existing key is fine";
    ASSERT_TRUE(registry_.WriteString(key, "ImagePath", "\"C:\\Program Files\\x.exe\" -a", view).has_value());
    EXPECT_EQ(registry_.ReadString(key, "ImagePath", view).value(), "\"C:\\Program Files\\x.exe\" -a");
    // Query-value rights alone are enough to read.
    EXPECT_EQ(registry_.ReadString(key, "ImagePath", view, platform::kKeyQueryValue).value(),
              "\"C:\\Program Files\\x.exe\" -a");
    // The default value has the empty name.
    ASSERT_TRUE(registry_.WriteString(key, "", "default text", view).has_value());
    EXPECT_EQ(registry_.ReadString(key, "", view).value(), "default text");
  }
}

TEST_F(RegistryTest, SoftwareViewsAreSeparateAndSystemIsShared) {
  const std::string only32 = software_ + "\\Only32";
  ASSERT_TRUE(registry_.CreateKey(only32, RegistryView::k32).has_value());
  ASSERT_TRUE(registry_.WriteString(only32, "endpointid", "e-32", RegistryView::k32).has_value());

  EXPECT_EQ(registry_.ReadString(only32, "endpointid", RegistryView::k32).value(), "e-32");
  // The 64-bit view (and the default view of a 64-bit program) does not see the key.
  for (RegistryView view : {RegistryView::k64, RegistryView::kDefault}) {
    auto r = registry_.ReadString(only32, "endpointid", view);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Code(), ERROR_FILE_NOT_FOUND);
  }
  // The same name in the 64-bit view is another key.
  ASSERT_TRUE(registry_.CreateKey(only32, RegistryView::k64).has_value());
  ASSERT_TRUE(registry_.WriteString(only32, "endpointid", "e-64", RegistryView::k64).has_value());
  EXPECT_EQ(registry_.ReadString(only32, "endpointid", RegistryView::k32).value(), "e-32");
  EXPECT_EQ(registry_.ReadString(only32, "endpointid", RegistryView::k64).value(), "e-64");

  const std::string shared = system_ + "\\Services\\Shared";
  ASSERT_TRUE(registry_.CreateKey(shared, RegistryView::k32).has_value());
  ASSERT_TRUE(registry_.WriteString(shared, "ImagePath", "C:\\a.exe", RegistryView::k32).has_value());
  EXPECT_EQ(registry_.ReadString(shared, "ImagePath", RegistryView::k64).value(), "C:\\a.exe");
  EXPECT_EQ(registry_.ReadString(shared, "ImagePath", RegistryView::kDefault).value(), "C:\\a.exe");
}

TEST_F(RegistryTest, ReadsOnlyTextValuesAndReportsWhatIsMissing) {
  ASSERT_TRUE(registry_.CreateKey(software_, RegistryView::k64).has_value());
  const DWORD dword = 42;
  WriteRaw(software_, "Number", REG_DWORD, &dword, sizeof dword);
  const wchar_t multi[] = L"a\0b\0";
  WriteRaw(software_, "Multi", REG_MULTI_SZ, multi, sizeof multi);
  const unsigned char binary[] = {1, 2, 3};
  WriteRaw(software_, "Binary", REG_BINARY, binary, sizeof binary);
  ASSERT_TRUE(registry_.WriteString(software_, "Text", "t", RegistryView::k64).has_value());

  const struct {
    std::string key;
    std::string value;
    std::int64_t code;
  } cases[] = {
      {software_, "Number", ERROR_INVALID_DATA},
      {software_, "Multi", ERROR_INVALID_DATA},
      {software_, "Binary", ERROR_INVALID_DATA},
      {software_, "NoSuchValue", ERROR_FILE_NOT_FOUND},
      {software_ + "\\NoSuchKey", "Text", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.value);
    auto r = registry_.ReadString(c.key, c.value, RegistryView::k64);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Code(), c.code);
    EXPECT_FALSE(r.error().Message().empty());
  }
  EXPECT_EQ(registry_.WriteString(software_ + "\\NoSuchKey", "v", "d", RegistryView::k64).error().Code(),
            ERROR_FILE_NOT_FOUND)
      << "WriteString does not create keys";
}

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
    WriteRaw(software_, c.name, c.type, c.data.data(), c.bytes, KEY_WOW64_32KEY);
    auto r = registry_.ReadString(software_, c.name, RegistryView::k32);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST_F(RegistryTest, NonAsciiKeysNamesAndTextRoundTrip) {
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";  // Grüße € 日本 😀
  const std::string key = software_ + "\\Schl\xC3\xBC" "ssel";
  ASSERT_TRUE(registry_.CreateKey(key, RegistryView::k64).has_value());
  ASSERT_TRUE(registry_.WriteString(key, "W\xC3\xA9rt", text, RegistryView::k64).has_value());
  EXPECT_EQ(registry_.ReadString(key, "W\xC3\xA9rt", RegistryView::k64).value(), text);
  EXPECT_THAT(registry_.ListSubkeys(software_, RegistryView::k64).value(), UnorderedElementsAre("Schl\xC3\xBCssel"));
  auto values = registry_.ListValues(key, RegistryView::k64).value();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "W\xC3\xA9rt");
}

TEST_F(RegistryTest, ListsSubkeysAndValuesWithTheirTypes) {
  const std::string longName(200, 'k');
  const std::vector<std::string> subkeys = {"{8D2A9C1E-0000-4B6B-9C3F-1234567890AB}", "b", longName};
  for (const std::string& s : subkeys) ASSERT_TRUE(registry_.CreateKey(software_ + "\\" + s, RegistryView::k32).has_value());
  ASSERT_TRUE(registry_.CreateKey(software_ + "\\b\\grandchild", RegistryView::k32).has_value());
  EXPECT_THAT(registry_.ListSubkeys(software_, RegistryView::k32).value(), UnorderedElementsAreArray(subkeys));
  EXPECT_THAT(registry_.ListSubkeys(software_ + "\\b", RegistryView::k32).value(), UnorderedElementsAre("grandchild"));
  EXPECT_TRUE(registry_.ListSubkeys(software_ + "\\" + longName, RegistryView::k32).value().empty());
  EXPECT_EQ(registry_.ListSubkeys(software_, RegistryView::k64).error().Code(), ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(registry_.WriteString(software_, "DisplayName", "Korvalis Agent", RegistryView::k32).has_value());
  ASSERT_TRUE(registry_.WriteString(software_, "Path", "%ProgramFiles%", RegistryView::k32, true).has_value());
  const DWORD dword = 1;
  WriteRaw(software_, "Dword", REG_DWORD, &dword, sizeof dword, KEY_WOW64_32KEY);
  const unsigned long long qword = 2;
  WriteRaw(software_, "Qword", REG_QWORD, &qword, sizeof qword, KEY_WOW64_32KEY);
  const wchar_t multi[] = L"a\0b\0";
  WriteRaw(software_, "Multi", REG_MULTI_SZ, multi, sizeof multi, KEY_WOW64_32KEY);
  const unsigned char binary[] = {0xFF};
  WriteRaw(software_, "Binary", REG_BINARY, binary, sizeof binary, KEY_WOW64_32KEY);
  WriteRaw(software_, "Odd", 0x1234, binary, sizeof binary, KEY_WOW64_32KEY);
  WriteRaw(software_, std::string(300, 'v'), REG_SZ, L"", 2, KEY_WOW64_32KEY);

  const auto field = [](const RegistryValueInfo& v) { return std::make_pair(v.name, v.type); };
  std::vector<std::pair<std::string, std::uint32_t>> listed;
  const auto values = registry_.ListValues(software_, RegistryView::k32);
  ASSERT_TRUE(values.has_value()) << values.error().Message();
  for (const auto& v : *values) listed.push_back(field(v));
  EXPECT_THAT(listed, UnorderedElementsAre(std::make_pair("DisplayName", TypeOf(RegistryValueType::kString)),
                                           std::make_pair("Path", TypeOf(RegistryValueType::kExpandString)),
                                           std::make_pair("Dword", TypeOf(RegistryValueType::kDword)),
                                           std::make_pair("Qword", TypeOf(RegistryValueType::kQword)),
                                           std::make_pair("Multi", TypeOf(RegistryValueType::kMultiString)),
                                           std::make_pair("Binary", TypeOf(RegistryValueType::kBinary)),
                                           std::make_pair("Odd", 0x1234u),
                                           std::make_pair(std::string(300, 'v'), TypeOf(RegistryValueType::kString))));
  EXPECT_TRUE(registry_.ListValues(software_ + "\\b", RegistryView::k32).value().empty());
  EXPECT_EQ(registry_.ListValues(software_ + "\\none", RegistryView::k32).error().Code(), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DeletesOneKeyInTheGivenView) {
  ASSERT_TRUE(registry_.CreateKey(software_ + "\\Parent\\Child", RegistryView::k32).has_value());
  ASSERT_TRUE(registry_.CreateKey(software_ + "\\Parent", RegistryView::k64).has_value());

  const struct {
    std::string key;
    RegistryView view;
    std::int64_t code;  // 0: deleted
  } steps[] = {
      {software_ + "\\Parent", RegistryView::k32, ERROR_ACCESS_DENIED},  // it has a subkey
      {software_ + "\\Parent\\Child", RegistryView::k64, ERROR_FILE_NOT_FOUND},  // only in the 32-bit view
      {software_ + "\\Parent\\Child", RegistryView::k32, 0},
      {software_ + "\\Parent\\Child", RegistryView::k32, ERROR_FILE_NOT_FOUND},
      {software_ + "\\Parent", RegistryView::k32, 0},
      {software_ + "\\Missing", RegistryView::kDefault, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.key + " in view " + std::to_string(static_cast<int>(s.view)));
    auto r = registry_.DeleteKey(s.key, s.view);
    if (s.code == 0) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Code(), s.code);
    }
  }
  // The 64-bit key of the same name is untouched.
  EXPECT_TRUE(registry_.ListSubkeys(software_ + "\\Parent", RegistryView::k64).has_value());
  EXPECT_FALSE(registry_.ListSubkeys(software_ + "\\Parent", RegistryView::k32).has_value());
}

TEST_F(RegistryTest, FlushSucceeds) {
  // Wine accepts the flush without writing the hive (its files lag until the server saves them), so
  // only the result can be checked here.
  EXPECT_TRUE(registry_.Flush().has_value());
}

}  // namespace
}  // namespace wd
