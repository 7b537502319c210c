// The system's registry and service control manager against the contract cases that the in-memory
// backends of the unit tests pass too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "contract/registry_contract.h"
#include "contract/service_manager_contract.h"
#include "fixture_support.h"
#include "platform/win32/backends_services.h"
#include "platform/win32/backends_system.h"

namespace wd::contract {
namespace {

/// The scratch key has a name of this process's own, and goes with everything below it, in both
/// views, before and after each case.
class Win32RegistryBackend {
 public:
  Win32RegistryBackend() : scratch_(wintest::UniqueName("WdRegistryContract")) { Remove(); }
  ~Win32RegistryBackend() { Remove(); }
  Win32RegistryBackend(const Win32RegistryBackend&) = delete;
  Win32RegistryBackend& operator=(const Win32RegistryBackend&) = delete;

  platform::Registry& Get() { return platform::Win32Registry(); }
  std::string Scratch() const { return scratch_; }

  void WriteTyped(std::string_view key, std::string_view name, platform::RegistryValueType type,
                  platform::RegistryView view) {
    using Type = platform::RegistryValueType;
    // Data of the type's own form, so that nothing but the type tells it from text.
    const std::uint64_t number = 42;
    const wchar_t multi[] = L"a\0b\0";
    const unsigned char bytes[] = {1, 2, 3};
    const void* data = bytes;
    DWORD size = sizeof bytes;
    switch (type) {
      case Type::kDword: data = &number; size = 4; break;
      case Type::kQword: data = &number; size = 8; break;
      case Type::kMultiString: data = multi; size = sizeof multi; break;
      default: break;
    }
    const REGSAM flag = view == platform::RegistryView::k32   ? KEY_WOW64_32KEY
                        : view == platform::RegistryView::k64 ? KEY_WOW64_64KEY
                                                              : 0;
    wintest::WriteRegistryValue(std::string(key), std::string(name), static_cast<DWORD>(type), data, size, flag);
  }

 private:
  void Remove() const {
    for (const wchar_t* base : {L"SOFTWARE", L"SYSTEM"}) {
      for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        platform::win32::UniqueHkey parent;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, base, 0, KEY_ALL_ACCESS | view, parent.put()) == ERROR_SUCCESS) {
          ::RegDeleteTreeW(parent.get(), platform::win32::Widen(scratch_).c_str());
        }
      }
    }
  }

  std::string scratch_;
};

/// Services run the core fixture program; every name handed out is stopped and deleted at the end.
class Win32ServiceBackend {
 public:
  Win32ServiceBackend() = default;
  ~Win32ServiceBackend() {
    for (const auto& name : names_) wintest::RemoveService(name);
  }
  Win32ServiceBackend(const Win32ServiceBackend&) = delete;
  Win32ServiceBackend& operator=(const Win32ServiceBackend&) = delete;

  platform::ServiceManager& Get() { return platform::Win32ServiceManager(); }
  std::string NewName() {
    names_.push_back(wintest::UniqueName("WdContractSvc"));
    return names_.back();
  }
  std::string CommandLine() const { return wintest::CoreServiceCommandLine(); }
  template <class Condition>
  bool Eventually(Condition condition) {
    return wintest::Eventually(condition);
  }

 private:
  std::vector<std::string> names_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Win32Registry, RegistryContract, Win32RegistryBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32Services, ServiceManagerContract, Win32ServiceBackend);

}  // namespace
}  // namespace wd::contract
