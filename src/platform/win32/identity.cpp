// Identity facility: the process token's user, the DNS host name and the adapters' hardware addresses.
#include "platform/win32/win32.h"

// After win32.h, in this order: the adapter structures need the socket address types.
#include <winsock2.h>
#include <iphlpapi.h>
#include <sddl.h>


#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/backends_system.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"

namespace wd::platform {
namespace {

using win32::LastError;
using win32::Narrow;
using win32::SystemError;
using win32::UniqueKernelHandle;
using win32::Widen;

/// "DOMAIN\name" of a SID, or nothing when the system cannot name it.
std::string AccountName(PSID sid) {
  DWORD nameLength = 0;
  DWORD domainLength = 0;
  SID_NAME_USE use{};
  ::LookupAccountSidW(nullptr, sid, nullptr, &nameLength, nullptr, &domainLength, &use);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
  std::wstring name(nameLength, L'\0');
  std::wstring domain(domainLength, L'\0');
  if (!::LookupAccountSidW(nullptr, sid, name.data(), &nameLength, domain.data(), &domainLength, &use)) return {};
  name.resize(nameLength);  // the lengths now count the characters without the NUL
  domain.resize(domainLength);
  return Narrow(domain) + "\\" + Narrow(name);
}

/// The process token's user: its SID as text and its account name.
Result<CurrentUser> LookUpUser() {
  UniqueKernelHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return Fail(LastError());
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return Fail(LastError());
  // new[] storage is aligned for TOKEN_USER, which holds a pointer.
  std::vector<std::byte> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return Fail(LastError());
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;

  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return Fail(LastError());
  const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owner(text, &::LocalFree);
  return CurrentUser{Narrow(text), AccountName(sid)};
}

class Win32IdentityImpl final : public Identity {
 public:
  /// The process token's user does not change while the process runs (the program impersonates
  /// no one), so it is looked up once: the account-name lookup behind it is the costly part.
  Result<CurrentUser> User() override {
    std::lock_guard lock(userMutex_);
    if (!user_) {
      auto found = LookUpUser();
      if (!found) return found;
      user_ = std::move(*found);
    }
    return *user_;
  }

  Result<std::string> HostName() override {
    DWORD length = 0;
    ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &length);
    if (::GetLastError() != ERROR_MORE_DATA) return Fail(LastError());
    std::wstring name(length, L'\0');  // the length asked for includes the NUL
    if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &length)) return Fail(LastError());
    name.resize(length);  // now without the NUL
    return Narrow(name);
  }

  Result<std::vector<std::string>> MacAddresses() override {
    // Only the hardware addresses are wanted: the addresses, prefixes, DNS servers and names of
    // each adapter are not gathered (the adapters listed are the same; Wine's listing takes half
    // the time without them). Both calls must use the same flags: a size probed with other flags
    // can be too small (Wine answered 111 to the second call).
    constexpr ULONG kFlags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                             GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
    ULONG size = 15000;
    std::vector<std::byte> buffer;
    ULONG st = ERROR_BUFFER_OVERFLOW;
    // The adapter list may grow between two calls; ask again with the size the system gave.
    for (int attempt = 0; attempt < 4 && st == ERROR_BUFFER_OVERFLOW; ++attempt) {
      buffer.assign(size, std::byte{0});
      st = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    std::vector<std::string> macs;
    if (st == ERROR_NO_DATA) return macs;  // no adapters at all
    if (st != ERROR_SUCCESS) return Fail(SystemError(st));
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
      const ULONG length = std::min<ULONG>(a->PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
      if (length == 0) continue;
      std::string mac;
      for (ULONG i = 0; i < length; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : ":%02x", static_cast<unsigned>(a->PhysicalAddress[i]));
        mac += pair;
      }
      macs.push_back(std::move(mac));
    }
    return macs;
  }

  Result<std::vector<std::uint8_t>> LookupAccountSid(std::string_view accountName) override {
    const std::wstring name = Widen(accountName);
    DWORD sidSize = 0;
    DWORD domainLength = 0;
    SID_NAME_USE use{};
    ::LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainLength, &use);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return Fail(LastError());
    std::vector<std::uint8_t> sid(sidSize);
    std::wstring domain(domainLength, L'\0');
    if (!::LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, domain.data(), &domainLength, &use)) {
      return Fail(LastError());
    }
    sid.resize(::GetLengthSid(sid.data()));
    return sid;
  }

 private:
  std::mutex userMutex_;
  std::optional<CurrentUser> user_;
};

}  // namespace

Identity& Win32Identity() {
  static Win32IdentityImpl identity;
  return identity;
}

}  // namespace wd::platform
