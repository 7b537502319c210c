// The event log backend under Wine. Wine's event log is a stub: registering, reporting and
// deregistering return success and nothing is stored anywhere, so beyond the calls' results only
// what the backend itself checks can be asserted here.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/backends_system.h"
#include "platform/win32/win32.h"


namespace wd {
namespace {

using platform::kEventError;
using platform::kEventInformation;
using platform::kEventWarning;

TEST(EventLog, RegistersReportsEachTypeAndDeregisters) {
  auto source = platform::Win32EventLog().Register("WdEventLogTest");
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  auto system = platform::Win32Identity().LookupAccountSid("SYSTEM");
  ASSERT_TRUE(system.has_value()) << system.error().Message();

  const struct {
    std::uint16_t type;
    std::uint32_t eventId;
    std::optional<std::vector<std::uint8_t>> sid;
    std::string message;
  } entries[] = {
      {kEventInformation, 5002, std::nullopt, "Korvalis service is running"},
      {kEventWarning, 9142, *system, "line one\nline two \"quoted\""},
      {kEventError, 0xFFFFFFFFu, std::nullopt, "non-ASCII: \xC3\xBC\xE2\x82\xAC"},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.eventId);
    auto st = (*source)->Report(e.type, 0, e.eventId, e.sid, e.message);
    EXPECT_TRUE(st.has_value()) << st.error().Message();
  }
  auto st = (*source)->Deregister();
  EXPECT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_TRUE((*source)->Deregister().has_value()) << "a second deregistration is harmless";
}

TEST(EventLog, RejectsWhatTheSystemMustNotBeGiven) {
  auto named = platform::Win32EventLog().Register(std::string("Wd\0Source", 9));
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().Code(), ERROR_INVALID_PARAMETER);

  auto source = platform::Win32EventLog().Register("WdEventLogTest");
  ASSERT_TRUE(source.has_value());
  // A SID whose header claims more sub-authorities than the bytes hold, and bytes too short to be one.
  const std::vector<std::vector<std::uint8_t>> badSids = {
      {1, 5, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0},
      {1, 1, 0},
      {},
  };
  for (const auto& sid : badSids) {
    auto st = (*source)->Report(kEventInformation, 0, 5002, sid, "text");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Code(), ERROR_INVALID_PARAMETER);
  }
  ASSERT_TRUE((*source)->Deregister().has_value());
  // Wine would accept a report through any handle; the backend refuses one after deregistering.
  auto late = (*source)->Report(kEventInformation, 0, 5002, std::nullopt, "too late");
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Code(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace wd
