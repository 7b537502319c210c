// The identity backend under Wine. The values come from the machine (Wine runs everything as the
// Linux user; the adapters are the host's), so they are checked for form and against other system
// calls, never against fixed values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/backends_system.h"
#include "platform/win32/strings.h"

// After win32.h, in this order: the interface table needs the socket and IP address types.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <sddl.h>


namespace wd {
namespace {

/// The binary form of a SID given as text, through the system's own conversion.
std::vector<std::uint8_t> SidBytes(const std::string& text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(platform::win32::Widen(text).c_str(), &sid)) return {};
  const std::unique_ptr<void, decltype(&::LocalFree)> owner(sid, &::LocalFree);
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return std::vector<std::uint8_t>(bytes, bytes + ::GetLengthSid(sid));
}

TEST(Identity, UserIsTheTokenUserWithItsAccountName) {
  auto& identity = platform::Win32Identity();
  auto user = identity.User();
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  EXPECT_TRUE(user->sid.starts_with("S-1-5-")) << user->sid;
  // Under Wine the user is never the local system account (S-1-5-18); the form is what counts.
  EXPECT_FALSE(SidBytes(user->sid).empty()) << user->sid;
  ASSERT_FALSE(user->username.empty());
  EXPECT_NE(user->username.find('\\'), std::string::npos) << user->username;
  // The account name resolves back to the same SID.
  auto back = identity.LookupAccountSid(user->username);
  ASSERT_TRUE(back.has_value()) << user->username << ": " << back.error().Message();
  EXPECT_EQ(*back, SidBytes(user->sid));
}

TEST(Identity, LooksUpAccountNames) {
  auto& identity = platform::Win32Identity();
  const struct {
    std::string name;
    std::string sid;  // empty: does not resolve
  } cases[] = {
      {"SYSTEM", "S-1-5-18"},
      {"NT AUTHORITY\\SYSTEM", "S-1-5-18"},
      {"Administrators", "S-1-5-32-544"},
      {"NoSuchUser_wd_0815", ""},
      {".\\NoSuchUser_wd_0815", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sid = identity.LookupAccountSid(c.name);
    if (c.sid.empty()) {
      ASSERT_FALSE(sid.has_value());
      EXPECT_EQ(sid.error().Code(), ERROR_NONE_MAPPED);
    } else {
      ASSERT_TRUE(sid.has_value()) << sid.error().Message();
      EXPECT_EQ(*sid, SidBytes(c.sid));
    }
  }
}

TEST(Identity, HostNameIsThePhysicalDnsName) {
  auto host = platform::Win32Identity().HostName();
  ASSERT_TRUE(host.has_value()) << host.error().Message();
  ASSERT_FALSE(host->empty());
  EXPECT_EQ(host->find('\0'), std::string::npos);
  EXPECT_EQ(host->find('.'), std::string::npos) << "the host name, not the fully qualified name";
}

TEST(Identity, MacAddressesAreTheAdaptersHardwareAddresses) {
  auto macs = platform::Win32Identity().MacAddresses();
  ASSERT_TRUE(macs.has_value()) << macs.error().Message();
  // Another view of the same adapters: the interface table.
  MIB_IF_TABLE2* table = nullptr;
  ASSERT_EQ(::GetIfTable2(&table), NO_ERROR);
  const std::unique_ptr<MIB_IF_TABLE2, decltype(&::FreeMibTable)> owner(table, &::FreeMibTable);
  std::set<std::string> known;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    std::string mac;
    for (ULONG b = 0; b < row.PhysicalAddressLength; ++b) {
      char pair[4];
      std::snprintf(pair, sizeof pair, b == 0 ? "%02x" : ":%02x", static_cast<unsigned>(row.PhysicalAddress[b]));
      mac += pair;
    }
    if (!mac.empty()) known.insert(mac);
  }
  const std::regex form("^[0-9a-f]{2}(:[0-9a-f]{2})+$");
  for (const std::string& mac : *macs) {
    EXPECT_TRUE(std::regex_match(mac, form)) << mac;
    EXPECT_TRUE(known.contains(mac)) << mac << " is no interface's address";
  }
  // The interface table also holds interfaces that the adapter list leaves out, so only this much holds
  // in general: an adapter with an address is listed when the machine has any.
  if (!known.empty()) {
    EXPECT_FALSE(macs->empty());
  }
  // The backend leaves out each adapter's addresses, DNS servers and names: the same adapters, in
  // the same order, as the full listing gives.
  ULONG size = 0;
  ASSERT_EQ(::GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, &size), static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  std::vector<std::byte> buffer(size);
  auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  ASSERT_EQ(::GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, adapters, &size), static_cast<ULONG>(NO_ERROR));
  std::vector<std::string> full;
  for (const IP_ADAPTER_ADDRESSES* a = adapters; a != nullptr; a = a->Next) {
    std::string mac;
    for (ULONG b = 0; b < a->PhysicalAddressLength; ++b) {
      char pair[4];
      std::snprintf(pair, sizeof pair, b == 0 ? "%02x" : ":%02x", static_cast<unsigned>(a->PhysicalAddress[b]));
      mac += pair;
    }
    if (!mac.empty()) full.push_back(mac);
  }
  EXPECT_EQ(*macs, full);
}

}  // namespace
}  // namespace wd
