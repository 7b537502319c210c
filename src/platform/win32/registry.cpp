// Registry facility over the advapi32 Reg* API, HKEY_LOCAL_MACHINE in the default, 32- or 64-bit view.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/fault_plan.h"
#include "platform/win32/backends_system.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

namespace wd::platform {
namespace {

using win32::Narrow;
using win32::SystemError;
using win32::UniqueHkey;
using win32::Widen;

using RegDeleteKeyExWFn = LSTATUS(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

REGSAM ViewFlag(RegistryView view) {
  switch (view) {
    case RegistryView::k32: return KEY_WOW64_32KEY;
    case RegistryView::k64: return KEY_WOW64_64KEY;
    case RegistryView::kDefault: break;
  }
  return 0;
}

std::unexpected<Error> RegFailure(LSTATUS status) { return Fail(SystemError(static_cast<DWORD>(status))); }

/// The fault point of a registry write; true when the plan fails it.
bool InjectedFault(std::string_view operation, std::string_view key, std::string_view value) {
  return FaultInjected(operation, value.empty() ? std::string(key) : std::string(key) + " " + std::string(value));
}

Result<UniqueHkey> Open(std::string_view key, REGSAM access) {
  UniqueHkey h;
  const LSTATUS st = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Widen(key).c_str(), 0, access, h.put());
  if (st != ERROR_SUCCESS) return RegFailure(st);
  return h;
}

/// Room for the text values read (command lines, paths, identifiers) in one round.
constexpr std::size_t kFirstReadChars = 512;

/// The text of REG_SZ data as stored. Data written without its terminating NUL comes back without
/// one (and may even have an odd byte count), so the text ends at the first NUL or at the data's end.
std::wstring TextOf(const std::vector<wchar_t>& buffer, DWORD bytes) {
  const std::size_t chars = std::min<std::size_t>(bytes / sizeof(wchar_t), buffer.size());
  std::wstring_view text(buffer.data(), chars);
  if (const std::size_t nul = text.find(L'\0'); nul != std::wstring_view::npos) text = text.substr(0, nul);
  return std::wstring(text);
}

class Win32RegistryImpl final : public Registry {
 public:
  Win32RegistryImpl() {
    // RegDeleteKeyExW (with its view argument) does not exist before Windows Vista x64; where it
    // is missing, deletion falls back to RegDeleteKeyW, which works in the default view only.
    if (HMODULE advapi = ::GetModuleHandleW(L"advapi32.dll")) {
      // Through void(*)() so that the compiler accepts the cast between function types.
      deleteKeyEx_ = reinterpret_cast<RegDeleteKeyExWFn>(
          reinterpret_cast<void (*)()>(::GetProcAddress(advapi, "RegDeleteKeyExW")));
    }
  }

  Result<std::string> ReadString(std::string_view key, std::string_view value, RegistryView view,
                                 std::uint32_t access, bool* expandable) override {
    auto h = Open(key, access | ViewFlag(view));
    if (!h) return std::unexpected(h.error());
    const std::wstring name = Widen(value);
    DWORD type = 0;
    // The values read are short: the first round reads them whole. A longer one answers with its
    // size, and it may grow before it is read, so ask again until it fits.
    std::vector<wchar_t> buffer(kFirstReadChars, L'\0');
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    LSTATUS st =
        ::RegQueryValueExW(h->get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    while (st == ERROR_SUCCESS || st == ERROR_MORE_DATA) {
      if (type != REG_SZ && type != REG_EXPAND_SZ) return Fail("unexpected key value type", ERROR_INVALID_DATA);
      if (st == ERROR_SUCCESS) {
        if (expandable != nullptr) *expandable = type == REG_EXPAND_SZ;
        return Narrow(TextOf(buffer, bytes));
      }
      buffer.assign(bytes / sizeof(wchar_t) + 1, L'\0');
      bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
      st = ::RegQueryValueExW(h->get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    }
    return RegFailure(st);
  }

  Status WriteString(std::string_view key, std::string_view value, std::string_view data, RegistryView view,
                     bool expand) override {
    auto h = Open(key, KEY_SET_VALUE | ViewFlag(view));
    if (!h) return std::unexpected(h.error());
    const std::wstring text = Widen(data);
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));  // with the NUL
    const LSTATUS st = InjectedFault("registry write", key, value)
                           ? ERROR_IO_DEVICE
                           : ::RegSetValueExW(h->get(), Widen(value).c_str(), 0, expand ? REG_EXPAND_SZ : REG_SZ,
                                              reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    if (st != ERROR_SUCCESS) return RegFailure(st);
    return Ok();
  }

  Result<std::uint32_t> ReadDword(std::string_view key, std::string_view value, RegistryView view) override {
    auto h = Open(key, KEY_READ | ViewFlag(view));
    if (!h) return std::unexpected(h.error());
    DWORD type = 0;
    DWORD data = 0;
    DWORD bytes = sizeof data;
    const LSTATUS st = ::RegQueryValueExW(h->get(), Widen(value).c_str(), nullptr, &type,
                                          reinterpret_cast<BYTE*>(&data), &bytes);
    // A longer value of another type answers ERROR_MORE_DATA; either way it is not a number.
    if ((st == ERROR_SUCCESS || st == ERROR_MORE_DATA) && (type != REG_DWORD || bytes != sizeof data)) {
      return Fail("unexpected key value type", ERROR_INVALID_DATA);
    }
    if (st != ERROR_SUCCESS) return RegFailure(st);
    return static_cast<std::uint32_t>(data);
  }

  Status WriteDword(std::string_view key, std::string_view value, std::uint32_t data, RegistryView view) override {
    auto h = Open(key, KEY_SET_VALUE | ViewFlag(view));
    if (!h) return std::unexpected(h.error());
    const DWORD number = data;
    const LSTATUS st = InjectedFault("registry write", key, value)
                           ? ERROR_IO_DEVICE
                           : ::RegSetValueExW(h->get(), Widen(value).c_str(), 0, REG_DWORD,
                                              reinterpret_cast<const BYTE*>(&number), sizeof number);
    if (st != ERROR_SUCCESS) return RegFailure(st);
    return Ok();
  }

  Status CreateKey(std::string_view key, RegistryView view) override {
    UniqueHkey h;
    DWORD disposition = 0;
    const LSTATUS st = InjectedFault("registry create key", key, "")
                           ? ERROR_IO_DEVICE
                           : ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, Widen(key).c_str(), 0, nullptr,
                                               REG_OPTION_NON_VOLATILE, KEY_WRITE | ViewFlag(view), nullptr, h.put(),
                                               &disposition);
    if (st != ERROR_SUCCESS) return RegFailure(st);
    return Ok();
  }

  Result<std::vector<std::string>> ListSubkeys(std::string_view key, RegistryView view) override {
    auto h = Open(key, KEY_READ | ViewFlag(view));
    if (!h) return std::unexpected(h.error());
    DWORD count = 0;
    DWORD maxLength = 0;  // characters, without the NUL
    LSTATUS st = ::RegQueryInfoKeyW(h->get(), nullptr, nullptr, nullptr, &count, &maxLength, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr);
    if (st != ERROR_SUCCESS) return RegFailure(st);
    std::vector<std::string> names;
    names.reserve(count);
    std::vector<wchar_t> buffer(maxLength + 1);
    for (DWORD index = 0;;) {
      DWORD length = static_cast<DWORD>(buffer.size());
      st = ::RegEnumKeyExW(h->get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (st == ERROR_NO_MORE_ITEMS) break;
      if (st == ERROR_MORE_DATA) {  // a longer name appeared since the query: grow and ask again
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (st != ERROR_SUCCESS) return RegFailure(st);
      names.push_back(Narrow(std::wstring_view(buffer.data(), length)));
      ++index;
    }
    return names;
  }

  Result<std::vector<RegistryValueInfo>> ListValues(std::string_view key, RegistryView view) override {
    auto h = Open(key, KEY_READ | ViewFlag(view));
    if (!h) return std::unexpected(h.error());
    DWORD count = 0;
    DWORD maxLength = 0;  // characters, without the NUL
    LSTATUS st = ::RegQueryInfoKeyW(h->get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                    &maxLength, nullptr, nullptr, nullptr);
    if (st != ERROR_SUCCESS) return RegFailure(st);
    std::vector<RegistryValueInfo> values;
    values.reserve(count);
    std::vector<wchar_t> buffer(maxLength + 1);
    for (DWORD index = 0;;) {
      DWORD length = static_cast<DWORD>(buffer.size());
      DWORD type = 0;
      st = ::RegEnumValueW(h->get(), index, buffer.data(), &length, nullptr, &type, nullptr, nullptr);
      if (st == ERROR_NO_MORE_ITEMS) break;
      if (st == ERROR_MORE_DATA) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (st != ERROR_SUCCESS) return RegFailure(st);
      values.push_back({Narrow(std::wstring_view(buffer.data(), length)), type});
      ++index;
    }
    return values;
  }

  Status DeleteKey(std::string_view key, RegistryView view) override {
    const std::wstring path = Widen(key);
    const LSTATUS st = InjectedFault("registry delete key", key, "") ? ERROR_IO_DEVICE
                       : deleteKeyEx_ != nullptr ? deleteKeyEx_(HKEY_LOCAL_MACHINE, path.c_str(), ViewFlag(view), 0)
                                                 : ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    if (st != ERROR_SUCCESS) return RegFailure(st);
    return Ok();
  }

  Status DeleteValue(std::string_view key, std::string_view value, RegistryView view) override {
    auto h = Open(key, KEY_SET_VALUE | ViewFlag(view));
    if (!h) return std::unexpected(h.error());
    const LSTATUS st =
        InjectedFault("registry delete value", key, value) ? ERROR_IO_DEVICE : ::RegDeleteValueW(h->get(), Widen(value).c_str());
    if (st != ERROR_SUCCESS) return RegFailure(st);
    return Ok();
  }

  Status Flush() override {
    // Under Wine this returns at once without writing the hive to disk.
    const LSTATUS st = InjectedFault("registry flush", "HKLM", "") ? ERROR_IO_DEVICE : ::RegFlushKey(HKEY_LOCAL_MACHINE);
    if (st != ERROR_SUCCESS) return RegFailure(st);
    return Ok();
  }

 private:
  RegDeleteKeyExWFn deleteKeyEx_ = nullptr;
};

}  // namespace

Registry& Win32Registry() {
  static Win32RegistryImpl registry;
  return registry;
}

}  // namespace wd::platform
