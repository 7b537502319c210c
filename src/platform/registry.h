// Registry facility: the local machine hive, in the default, 32-bit or 64-bit view.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wd::platform {

enum class RegistryView { kDefault, k32, k64 };

/// Access masks as Windows defines them; the view flag is added by the backend.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

/// Value types as Windows numbers them.
enum class RegistryValueType : std::uint32_t {
  kNone = 0, kString = 1, kExpandString = 2, kBinary = 3, kDword = 4, kMultiString = 7, kQword = 11,
};

struct RegistryValueInfo {
  std::string name;
  std::uint32_t type = 0;  ///< a RegistryValueType number; other numbers pass through unchanged
};

/// Every path is relative to HKEY_LOCAL_MACHINE ("SOFTWARE\\Korvalis"). Errors carry the Win32
/// code: 2 for a missing key or value, 5 for access denied.
class Registry {
 public:
  virtual ~Registry() = default;

  /// Opens the key with `access` and reads a text value (REG_SZ or REG_EXPAND_SZ, never expanded);
  /// `expandable`, when given, is set to whether it is REG_EXPAND_SZ, which the same read tells.
  /// A value of another type is an error (code 13, ERROR_INVALID_DATA).
  virtual Result<std::string> ReadString(std::string_view key, std::string_view value, RegistryView view,
                                         std::uint32_t access = kKeyRead, bool* expandable = nullptr) = 0;
  /// Writes a text value (REG_SZ, or REG_EXPAND_SZ when `expand`) into an existing key.
  virtual Status WriteString(std::string_view key, std::string_view value, std::string_view data,
                             RegistryView view, bool expand = false) = 0;
  /// Opens the key with read access and reads a REG_DWORD value. A value of another type is an
  /// error (code 13, ERROR_INVALID_DATA).
  virtual Result<std::uint32_t> ReadDword(std::string_view key, std::string_view value, RegistryView view) = 0;
  /// Writes a REG_DWORD value into an existing key.
  virtual Status WriteDword(std::string_view key, std::string_view value, std::uint32_t data, RegistryView view) = 0;
  /// Creates the key and its missing parents; an existing key is fine.
  virtual Status CreateKey(std::string_view key, RegistryView view) = 0;
  /// Names of the direct subkeys (opened with read access); a key that cannot be opened is an error.
  virtual Result<std::vector<std::string>> ListSubkeys(std::string_view key, RegistryView view) = 0;
  /// Names and types of the key's values.
  virtual Result<std::vector<RegistryValueInfo>> ListValues(std::string_view key, RegistryView view) = 0;
  /// Deletes one key that has no subkeys: RegDeleteKeyExW with the view flag when the system offers
  /// it, else RegDeleteKeyW. A key with subkeys gives code 5, a missing key code 2.
  virtual Status DeleteKey(std::string_view key, RegistryView view) = 0;
  /// Deletes one value of the key. A missing key or value gives code 2.
  virtual Status DeleteValue(std::string_view key, std::string_view value, RegistryView view) = 0;
  /// Flushes HKEY_LOCAL_MACHINE.
  virtual Status Flush() = 0;
};

}  // namespace wd::platform
