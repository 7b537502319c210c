// An in-memory local machine hive with the 32-bit view redirected as Windows does it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace wd::fakes {

class FakeRegistry final : public platform::Registry {
 public:
  Result<std::string> ReadString(std::string_view key, std::string_view value, platform::RegistryView view,
                                 std::uint32_t access, bool* expandable = nullptr) override;
  Status WriteString(std::string_view key, std::string_view value, std::string_view data,
                     platform::RegistryView view, bool expand) override;
  Result<std::uint32_t> ReadDword(std::string_view key, std::string_view value, platform::RegistryView view) override;
  Status WriteDword(std::string_view key, std::string_view value, std::uint32_t data,
                    platform::RegistryView view) override;
  Status CreateKey(std::string_view key, platform::RegistryView view) override;
  Result<std::vector<std::string>> ListSubkeys(std::string_view key, platform::RegistryView view) override;
  Result<std::vector<platform::RegistryValueInfo>> ListValues(std::string_view key,
                                                              platform::RegistryView view) override;
  Status DeleteKey(std::string_view key, platform::RegistryView view) override;
  Status DeleteValue(std::string_view key, std::string_view value, platform::RegistryView view) override;
  Status Flush() override;

  /// Test set-up: creates the key (and parents) and stores a value of any type (the data as the
  /// system stores it: a REG_DWORD is four bytes, least significant first).
  void Put(std::string_view key, std::string_view value, std::string data, platform::RegistryView view,
           std::uint32_t type = 1);
  bool HasKey(std::string_view key, platform::RegistryView view) const;
  /// Keys whose opening fails with this code (5: access denied, ...), by resolved path.
  void DenyKey(std::string_view key, platform::RegistryView view, std::int64_t code = 5);

  int flushes = 0;
  std::vector<std::string> calls;  ///< "DeleteKey 32 SOFTWARE\\Korvalis", ...

 private:
  struct Value {
    std::string name;
    std::uint32_t type = 1;
    std::string data;
  };
  struct Key {
    std::string name;  ///< the key's own name, in the letter case first given
    std::vector<Value> values;
  };
  // Resolves the view (SOFTWARE\X in the 32-bit view is SOFTWARE\WOW6432Node\X) and folds case.
  static std::string Resolve(std::string_view key, platform::RegistryView view);
  Key* Find(const std::string& resolved);
  const Key* Find(const std::string& resolved) const;
  std::optional<Error> Denied(const std::string& resolved) const;

  std::map<std::string, Key> keys_;  // resolved lower-case path → key
  std::map<std::string, std::int64_t> denied_;
};

}  // namespace wd::fakes
