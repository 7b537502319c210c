// The event source's registration under the Application log: made when missing or broken, kept
// when it names another file that is there, removed only when it names this program; unsafe names
// touch nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "fakes/fake_platform.h"
#include "fakes/scoped_env.h"
#include "utils/event_source.h"

namespace wd::utils {
namespace {

using ::testing::HasSubstr;
using View = platform::RegistryView;
using enum EventSourceOutcome;

constexpr const char* kSource = "Korvalis Watchdog";
// The checks must look in the same registry view the code under test writes to, so the helpers
// below all pass this one.
constexpr auto kView = View::kDefault;

// Gives each test its own folder and fake registry. The outcome of a registration depends on which
// message files exist on disk, so the fixture prepares one path without a file and one with a
// file.
class EventSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name keeps the folders of different tests apart. The folder is emptied first, as
    // an interrupted run may have left files that would change which message files exist.
    root_ = std::filesystem::temp_directory_path() / (std::string("wd-event-source-") + info->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    dir_ = PathText(root_);
    // Only a path: no file is made here. The program recognises itself by comparing paths, so its
    // own registration counts even though the file is not there.
    program_ = dir_ + "\\plugin\\watchdog\\tarvex-watchdog-plugin.exe";
    other_ = dir_ + "\\other\\messages.dll";
    std::filesystem::create_directories(root_ / "other");
    // This file must really exist, since that is what separates another product's working
    // registration from a broken one.
    std::ofstream(NativePath(other_)) << "x";
  }
  // The error code form doesn't throw, so a file that can't be removed does not fail the test
  // during cleanup.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string Key(std::string_view name = kSource) const {
    return std::string(kApplicationEventLogKey) + "\\" + std::string(name);
  }
  // Writes the message file value and nothing else, so a test can tell whether TypesSupported was
  // added later. The default type 2 is the expandable text that a real registration uses.
  void Registered(const std::string& messageFile, std::uint32_t type = 2) {
    platform_.registry.Put(Key(), "EventMessageFile", messageFile, kView, type);
  }
  // A missing key and a missing value both come back as no value, which can't be mistaken for a
  // registered path.
  std::optional<std::string> MessageFile() {
    auto read = platform_.registry.ReadString(Key(), "EventMessageFile", kView, platform::kKeyRead);
    if (!read) return std::nullopt;
    return *read;
  }
  // Value names are compared without regard to letter case, as the Windows registry does.
  std::optional<std::uint32_t> ValueType(std::string_view name) {
    auto values = platform_.registry.ListValues(Key(), kView);
    if (!values) return std::nullopt;
    for (const auto& v : *values) {
      if (EqualFoldASCII(v.name, name)) return v.type;
    }
    return std::nullopt;
  }

  fakes::FakePlatform platform_;
  std::filesystem::path root_;
  std::string dir_;
  std::string program_;
  std::string other_;
};

// A registration is replaced when it names no file that exists and isn't this program's. Paths are
// compared after variables are expanded, without letter case and with doubled separators taken as
// one. A list is split at its semicolons, so a missing first file doesn't hide a good second one.
// Whatever is kept stays exactly as it was written, variables included.
TEST_F(EventSourceTest, RegistersWhenMissingOrBrokenAndKeepsAWorkingRegistration) {
  const fakes::ScopedEnv env({{"WD_EVENT_SOURCE_TEST", dir_}});
  const struct {
    const char* name;
    std::function<void()> arrange;
    EventSourceOutcome outcome;
    std::function<std::string()> fileAfter;  // the EventMessageFile value afterwards
  } cases[] = {
      {"not registered", [] {}, kRegistered, [&] { return program_; }},
      {"registered without a message file",
       [&] { platform_.registry.Put(Key(), "TypesSupported", std::string("\x07\0\0\0", 4), kView, 4); }, kRegistered,
       [&] { return program_; }},
      {"a message file that is not text", [&] { Registered(std::string("\x01\0\0\0", 4), 4); }, kRegistered,
       [&] { return program_; }},
      {"another file that is gone", [&] { Registered(dir_ + "\\gone\\messages.dll"); }, kRegistered,
       [&] { return program_; }},
      {"this program, in other letter case, through a variable",
       [&] { Registered("%WD_EVENT_SOURCE_TEST%\\PLUGIN\\watchdog\\\\TARVEX-WATCHDOG-PLUGIN.EXE"); }, kAlreadyRegistered,
       [] { return std::string("%WD_EVENT_SOURCE_TEST%\\PLUGIN\\watchdog\\\\TARVEX-WATCHDOG-PLUGIN.EXE"); }},
      {"a list that holds this program", [&] { Registered(dir_ + "\\gone.dll; " + program_); }, kAlreadyRegistered,
       [&] { return dir_ + "\\gone.dll; " + program_; }},
      {"another file that is there", [&] { Registered(other_); }, kKeptForOther, [&] { return other_; }},
      {"a list with another file that is there", [&] { Registered(dir_ + "\\gone.dll;" + other_); }, kKeptForOther,
       [&] { return dir_ + "\\gone.dll;" + other_; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform_.registry.DeleteKey(Key(), kView);
    // The key was deleted just above, so each row starts unregistered and sees only what its own
    // arrange step writes.
    c.arrange();
    const EventSourceResult result = RegisterEventMessageSource(kSource, program_);
    EXPECT_EQ(result.outcome, c.outcome) << result.line;
    EXPECT_EQ(MessageFile(), c.fileAfter());
    if (c.outcome == kRegistered) {
      EXPECT_EQ(result.line,
                "Event source \"Korvalis Watchdog\" registered in the Application log with message file " + program_);
      EXPECT_EQ(ValueType("EventMessageFile"), 2u) << "REG_EXPAND_SZ";
      // The types are written along with the message file, also in the rows where they were
      // missing before.
      EXPECT_EQ(platform_.registry.ReadDword(Key(), "TypesSupported", kView).value_or(0), 7u);
    } else if (c.outcome == kAlreadyRegistered) {
      EXPECT_EQ(result.line, "Event source \"Korvalis Watchdog\" is already registered with message file " +
                                 c.fileAfter());
    } else {
      EXPECT_EQ(result.line, "Event source \"Korvalis Watchdog\" is registered for another message file, left as it is: " +
                                 c.fileAfter());
      // Had the code touched a kept registration, the types would have appeared, because these
      // rows store only a message file.
      EXPECT_FALSE(ValueType("TypesSupported").has_value()) << "nothing written";
    }
  }
}

// The source name becomes the last part of a registry key path. A backslash in it would therefore
// lead to a different key, and a NUL could end the name early, so both are refused before the
// registry is used. The message shows the NUL as \0 to stay readable.
TEST_F(EventSourceTest, UnsafeNamesAndRefusalsTouchNothing) {
  const struct {
    const char* name;
    std::string source;
    std::string line;
  } names[] = {
      {"empty", "", "Event source not registered: the event source name is empty"},
      {"backslash", "..\\..\\Security",
       "Event source not registered: the event source name \"..\\..\\Security\" holds a backslash or a NUL"},
      {"NUL", std::string("Korvalis\0Watchdog", 17),
       "Event source not registered: the event source name \"Korvalis\\0Watchdog\" holds a backslash or a NUL"},
  };
  // The NUL row is built with its length, 8 + 1 + 8 = 17 characters; as a bare literal it would
  // end after "Korvalis" and test an ordinary name.
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    const EventSourceResult registered = RegisterEventMessageSource(n.source, program_);
    EXPECT_EQ(registered.outcome, kRefusedName);
    EXPECT_EQ(registered.line, n.line);
    const std::vector<std::string> programs{program_};
    const EventSourceResult removed = RemoveEventMessageSource(n.source, programs);
    EXPECT_EQ(removed.outcome, kRefusedName);
    EXPECT_THAT(removed.line, ::testing::StartsWith("Event source registration not removed: the event source name "));
    // Looks at the parent of all the logs, so a key made anywhere below it would be noticed. This
    // works only while the test has stored nothing there, which is why the names come first.
    EXPECT_FALSE(platform_.registry.HasKey("SYSTEM\\CurrentControlSet\\Services\\EventLog", kView));
  }

  // The registry's refusal and an unknown own path are failures, named in the line.
  platform_.registry.DenyKey(Key(), kView);
  EventSourceResult denied = RegisterEventMessageSource(kSource, program_);
  EXPECT_EQ(denied.outcome, kFailed);
  EXPECT_EQ(denied.line, "Unable to register event source \"Korvalis Watchdog\": Access is denied.");
  denied = RemoveEventMessageSource(kSource, std::vector<std::string>{program_});
  EXPECT_EQ(denied.outcome, kFailed);
  EXPECT_EQ(denied.line, "Unable to remove event source \"Korvalis Watchdog\": Access is denied.");
  // Another source name is needed, since the key of the usual one is denied by now and would fail
  // for that reason instead.
  const EventSourceResult unknown = RegisterEventMessageSource("Other Source", "");
  EXPECT_EQ(unknown.outcome, kFailed);
  EXPECT_THAT(unknown.line, HasSubstr("the program's own path is unknown"));
  EXPECT_FALSE(platform_.registry.HasKey(Key("Other Source"), kView));
}

// Removal is stricter than registration about other files: a foreign message file that no longer
// exists is replaced by a registration but left alone by a removal. A list that names this program
// beside another file is left alone as well.
TEST_F(EventSourceTest, RemovesOnlyARegistrationOfThisProgram) {
  const std::string installed = dir_ + "\\Korvalis\\plugin\\watchdog\\tarvex-watchdog-plugin.exe";
  // Either path counts as this program, as the copy that runs the removal need not be the
  // installed one.
  const std::vector<std::string> programs{program_, installed};
  // The key goes only when it holds nothing beyond the message file and the types. With another
  // value or a subkey in it, those two values are taken out and the key stays. A key without a
  // message file counts as someone else's, and the line then ends with "none".
  const struct {
    const char* name;
    std::function<void()> arrange;
    EventSourceOutcome outcome;
    std::string line;
  } cases[] = {
      {"the running program", [&] { Registered(program_); }, kRemoved,
       "Event source \"Korvalis Watchdog\" removed from the Application log"},
      {"the installed program, in other letter case", [&] { Registered(ToUpperASCII(installed)); }, kRemoved,
       "Event source \"Korvalis Watchdog\" removed from the Application log"},
      {"this program and its types", [&] {
         Registered(program_);
         platform_.registry.Put(Key(), "TypesSupported", std::string("\x07\0\0\0", 4), kView, 4);
       }, kRemoved, "Event source \"Korvalis Watchdog\" removed from the Application log"},
      // What an administrator or another product put beside the registration stays.
      {"this program beside another value", [&] {
         Registered(program_);
         platform_.registry.Put(Key(), "TypesSupported", std::string("\x07\0\0\0", 4), kView, 4);
         platform_.registry.Put(Key(), "CategoryMessageFile", other_, kView, 2);
       }, kValuesRemoved,
       "Event source \"Korvalis Watchdog\": its message file and types removed, the key kept for its other entries"},
      {"this program above a subkey", [&] {
         Registered(program_);
         platform_.registry.Put(Key() + "\\Sub", "x", "y", kView);
       }, kValuesRemoved,
       "Event source \"Korvalis Watchdog\": its message file and types removed, the key kept for its other entries"},
      {"another file", [&] { Registered(other_); }, kKeptForOther,
       "Event source \"Korvalis Watchdog\" is registered for another message file, left as it is: " + other_},
      {"another file that is gone", [&] { Registered(dir_ + "\\gone.dll"); }, kKeptForOther,
       "Event source \"Korvalis Watchdog\" is registered for another message file, left as it is: " + dir_ +
           "\\gone.dll"},
      {"this program beside another file", [&] { Registered(program_ + ";" + other_); }, kKeptForOther,
       "Event source \"Korvalis Watchdog\" is registered for another message file, left as it is: " + program_ + ";" +
           other_},
      {"no message file", [&] { platform_.registry.Put(Key(), "TypesSupported", std::string("\x07\0\0\0", 4), kView, 4); },
       kKeptForOther, "Event source \"Korvalis Watchdog\" is registered for another message file, left as it is: none"},
      {"not registered", [] {}, kNotRegistered, "Event source \"Korvalis Watchdog\" is not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform_.registry.DeleteKey(Key() + "\\Sub", kView);
    (void)platform_.registry.DeleteKey(Key(), kView);
    // The subkey is deleted before its parent above, since Windows does not delete a key that
    // still has subkeys. Otherwise the subkey row could leak into the rows after it.
    c.arrange();
    const EventSourceResult result = RemoveEventMessageSource(kSource, programs);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.line, c.line);
    // The key survives in exactly two outcomes: it belongs to another file, or it holds other
    // entries. In the remaining ones it was deleted or never there.
    EXPECT_EQ(platform_.registry.HasKey(Key(), kView), c.outcome == kKeptForOther || c.outcome == kValuesRemoved);
    if (c.outcome == kValuesRemoved) {
      EXPECT_EQ(ValueType("EventMessageFile"), std::nullopt);
      EXPECT_EQ(ValueType("TypesSupported"), std::nullopt);
    }
  }
  // The other product's value stays where only the two were taken.
  platform_.registry.Put(Key(), "CategoryMessageFile", other_, kView, 2);
  // Adds this program's message file to a key that already holds a category file. The table
  // checked that the key stays; this checks that the foreign value inside it does too.
  Registered(program_);
  EXPECT_EQ(RemoveEventMessageSource(kSource, programs).outcome, kValuesRemoved);
  EXPECT_EQ(ValueType("CategoryMessageFile"), std::optional<std::uint32_t>(2));
  (void)platform_.registry.DeleteKey(Key(), kView);
  // The Application log's own key and its other sources stay.
  platform_.registry.Put(Key("Another Product"), "EventMessageFile", other_, kView, 2);
  // A second source stands beside this one, so the removal must delete its own key only and not
  // the parent they share.
  Registered(program_);
  EXPECT_EQ(RemoveEventMessageSource(kSource, programs).outcome, kRemoved);
  EXPECT_TRUE(platform_.registry.HasKey(Key("Another Product"), kView));
}

}  // namespace
}  // namespace wd::utils
