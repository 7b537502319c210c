// The uninstall's protected folders against the system's own spellings of them: short 8.3 names,
// device and object-manager prefixes, share and volume names, which the system resolves to one
// final path.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/win32/platform_win32.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"
#include "services/clean/protected_folders.h"

namespace wd {
namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

// Asks ProtectedFolderKind about many spellings of the same folders and compares the kind it
// names, or nullopt for a folder that may be deleted. The fixture first gives the profile list a
// known Default entry, since the profile cases depend on what the system lists, and puts the
// earlier state back afterwards. The short name and the volume name differ between machines, so
// they are asked from the system at run time.
constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

std::string ShortName(const std::string& path) {
  wchar_t text[MAX_PATH] = {};
  const DWORD n = ::GetShortPathNameW(Widen(path).c_str(), text, MAX_PATH);
  // A result of MAX_PATH or more is the size the buffer would have needed, not a length written,
  // so it counts as a failure like 0 does.
  return n > 0 && n < MAX_PATH ? Narrow(text) : std::string();
}

class ProtectedFolderSpellings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Default profile as the system lists it (a fresh prefix may not list it yet).
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileList, 0, KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY, key_.put()),
              ERROR_SUCCESS);
    wchar_t text[MAX_PATH] = {};
    // One character less than the buffer holds, so the zeroed last element still terminates data
    // that was stored without a terminator.
    DWORD bytes = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key_.get(), L"Default", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) == ERROR_SUCCESS) {
      kept_ = std::wstring(text);
    }
    const std::wstring value = L"%SystemDrive%\\users\\Default";
    // The byte count includes the terminator: 27 characters plus one, times two, is 56 bytes.
    ASSERT_EQ(::RegSetValueExW(key_.get(), L"Default", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // Runs after a failed test too, so the machine's own profile list does not keep the test's
  // value.
  void TearDown() override {
    if (kept_) {
      ::RegSetValueExW(key_.get(), L"Default", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(kept_->c_str()),
                       static_cast<DWORD>((kept_->size() + 1) * sizeof(wchar_t)));
    } else {
      ::RegDeleteValueW(key_.get(), L"Default");
    }
  }

  platform::ScopedPlatform scope_{platform::win32::Win32Platform()};
  platform::win32::UniqueHkey key_;
  // Empty when the system had no Default value; TearDown then deletes the value instead of writing
  // one back.
  std::optional<std::wstring> kept_;
};

TEST_F(ProtectedFolderSpellings, EverySpellingOfASystemFolderIsThatFolder) {
  const std::string programFiles = ShortName("C:\\Program Files (x86)");
  // An empty short name would turn the cases built on it into other paths, such as "\\Korvalis",
  // so the test stops here.
  ASSERT_FALSE(programFiles.empty());
  wchar_t volume[MAX_PATH] = {};
  const bool named = ::GetVolumeNameForVolumeMountPointW(L"C:\\", volume, MAX_PATH) != FALSE;
  struct Case {
    std::string folder;
    const char* kind;  ///< nullptr: may be deleted
  };
  // The kinds separate a folder itself from what lies inside it: everything below Windows is
  // protected, while a subfolder of Program Files or of a share may be deleted. The second case
  // climbs out of the short name with "..", so it only matches once the path is resolved.
  std::vector<Case> cases = {
      {programFiles, "a Program Files folder"},
      {programFiles + "\\..\\windows", "the Windows folder"},
      {"\\\\?\\C:\\Windows", "the Windows folder"},
      {"\\??\\C:\\Windows", "the Windows folder"},
      {"\\\\.\\C:\\WINDOWS\\", "the Windows folder"},
      {"C:\\Windows\\System32", "a folder inside the Windows folder"},
      {"\\\\?\\C:\\Windows\\System32\\drivers", "a folder inside the Windows folder"},
      {"C:\\Windows\\Temp\\Korvalis", "a folder inside the Windows folder"},
      {"C:\\Users\\Default", "a user's profile folder"},
      {"C:\\Users\\Public", "a user's profile folder"},
      {"\\\\?\\UNC\\server\\share", "a drive root"},
      {"\\\\?\\UNC\\server\\share\\", "a drive root"},
      {"\\??\\UNC\\server\\share", "a drive root"},
      {"\\\\server\\share", "a drive root"},
      {"\\\\?\\C:\\", "a drive root"},
      {"\\\\?\\UNC\\server\\share\\Korvalis", nullptr},
      {programFiles + "\\Korvalis", nullptr},
      {"\\\\?\\C:\\Program Files (x86)\\Korvalis", nullptr},
  };
  // The volume name is a further spelling of the root of C:, tested only where the system gives
  // one.
  if (named) cases.push_back({Narrow(volume), "a drive root"});
  for (const Case& c : cases) {
    const auto kind = services::clean::ProtectedFolderKind(c.folder);
    if (c.kind == nullptr) {
      EXPECT_EQ(kind, std::nullopt) << c.folder << " is " << kind.value_or("");
    } else {
      EXPECT_EQ(kind, std::optional<std::string>(c.kind)) << c.folder;
    }
  }
}

}  // namespace
}  // namespace wd
