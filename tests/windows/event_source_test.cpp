// The event source's registration in the system's registry: written for the program, kept when it
// names another file that is there, removed again only when it names the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture_support.h"
#include "platform/platform.h"
#include "platform/win32/platform_win32.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"
#include "utils/event_source.h"

namespace wd {
namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

// The cases run the registration functions against the real HKEY_LOCAL_MACHINE and then read the
// key back with raw registry calls, so the code under test does not vouch for itself. The fixture
// picks a fresh source name for each case, and its teardown deletes that key even when an
// assertion ended the case early. ProgramPath supplies the path that is both registered and
// compared: a build path /a/b becomes Z:\a\b.
std::string ProgramPath() {
  std::string path = std::string("Z:") + WD_PROGRAM_PATH;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

/// The source's key as the system holds it: the message file with its type, and TypesSupported.
struct Stored {
  std::string messageFile;
  DWORD messageFileType = 0;
  DWORD typesSupported = 0;
  bool exists = false;
};

// A key that cannot be opened gives a default Stored with exists false. A value that is absent
// leaves its field empty or zero, so callers must check exists before reading meaning into a zero.
Stored Read(const std::string& source) {
  Stored s;
  platform::win32::UniqueHkey key;
  const std::wstring path = Widen(std::string(utils::kApplicationEventLogKey) + "\\" + source);
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return s;
  s.exists = true;
  wchar_t text[1024] = {};
  // The size offered is one wchar_t short of the zeroed buffer, 2046 of 2048 bytes, because
  // registry strings may be stored without a terminator and Narrow needs one to find the end.
  DWORD bytes = sizeof text - sizeof(wchar_t);
  if (::RegQueryValueExW(key.get(), L"EventMessageFile", nullptr, &s.messageFileType, reinterpret_cast<BYTE*>(text),
                         &bytes) == ERROR_SUCCESS) {
    s.messageFile = Narrow(text);
  }
  DWORD number = 0;
  DWORD type = 0;
  // The first query overwrote this with the string's size; it must state the room in number again.
  bytes = sizeof number;
  if (::RegQueryValueExW(key.get(), L"TypesSupported", nullptr, &type, reinterpret_cast<BYTE*>(&number), &bytes) ==
          ERROR_SUCCESS &&
      type == REG_DWORD) {
    s.typesSupported = number;
  }
  return s;
}

class EventSourceRegistration : public ::testing::Test {
 protected:
  void TearDown() override {
    const std::wstring path = Widen(std::string(utils::kApplicationEventLogKey));
    platform::win32::UniqueHkey parent;
    // The parent is opened because RegDeleteTreeW takes the subkey by name. Its result is ignored,
    // since a case that removed its own registration leaves nothing to delete.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, parent.put()) == ERROR_SUCCESS) {
      ::RegDeleteTreeW(parent.get(), Widen(source_).c_str());
    }
  }

  platform::ScopedPlatform scope_{platform::win32::Win32Platform()};
  const std::string source_ = wintest::UniqueName("WdEventSource");
};

TEST_F(EventSourceRegistration, IsWrittenForTheProgramAndRemovedAgain) {
  const std::string program = ProgramPath();
  auto registered = utils::RegisterEventMessageSource(source_, program);
  EXPECT_EQ(registered.outcome, utils::EventSourceOutcome::kRegistered) << registered.line;
  Stored s = Read(source_);
  ASSERT_TRUE(s.exists);
  EXPECT_EQ(s.messageFile, program);
  EXPECT_EQ(s.messageFileType, static_cast<DWORD>(REG_EXPAND_SZ));
  // TypesSupported is a bit mask: error 1, warning 2 and information 4 add up to 7.
  EXPECT_EQ(s.typesSupported, 7u);

  EXPECT_EQ(utils::RegisterEventMessageSource(source_, program).outcome, utils::EventSourceOutcome::kAlreadyRegistered);

  // The system's own lookup of the source works with the registration in place.
  platform::win32::UniqueEventSource handle(::RegisterEventSourceW(nullptr, Widen(source_).c_str()));
  EXPECT_TRUE(handle);

  const std::vector<std::string> programs{program};
  auto removed = utils::RemoveEventMessageSource(source_, programs);
  EXPECT_EQ(removed.outcome, utils::EventSourceOutcome::kRemoved) << removed.line;
  EXPECT_FALSE(Read(source_).exists);
  EXPECT_EQ(utils::RemoveEventMessageSource(source_, programs).outcome, utils::EventSourceOutcome::kNotRegistered);
}

TEST_F(EventSourceRegistration, ARegistrationForAnotherFileThatIsThereIsKept) {
  // Another product's message file that exists: kernel32 stands in for it.
  const std::string other = "%SystemRoot%\\system32\\kernel32.dll";
  const std::string key = std::string(utils::kApplicationEventLogKey) + "\\" + source_;
  // WriteRegistryValue opens an existing key and does not create one, so this must come first.
  ASSERT_TRUE(platform::Current().registry->CreateKey(key, platform::RegistryView::kDefault));
  // The size is in bytes and includes the terminator: 34 characters give (34 + 1) * 2 = 70.
  wintest::WriteRegistryValue(key, "EventMessageFile", REG_EXPAND_SZ, Widen(other).c_str(),
                              static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t)));
  const std::string program = ProgramPath();
  EXPECT_EQ(utils::RegisterEventMessageSource(source_, program).outcome, utils::EventSourceOutcome::kKeptForOther);
  EXPECT_EQ(utils::RemoveEventMessageSource(source_, std::vector<std::string>{program}).outcome,
            utils::EventSourceOutcome::kKeptForOther);
  const Stored s = Read(source_);
  EXPECT_EQ(s.messageFile, other);
  // The test itself stored no TypesSupported, so a zero here shows that the refused registration
  // did not add one.
  EXPECT_EQ(s.typesSupported, 0u) << "nothing written";
}

}  // namespace
}  // namespace wd
