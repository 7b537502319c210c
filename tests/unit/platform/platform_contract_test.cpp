// The in-memory registry and service manager pass the same contract cases as the system's, so the
// unit tests that run against them see what the program meets on Windows.
#include <gtest/gtest.h>

#include <string>

#include "contract/registry_contract.h"
#include "contract/service_manager_contract.h"
#include "fakes/fake_registry.h"
#include "fakes/fake_service_manager.h"

namespace wd::contract {
namespace {

/// A new, empty registry for each case.
class FakeRegistryBackend {
 public:
  platform::Registry& Get() { return registry_; }
  std::string Scratch() const { return "WdRegistryContract"; }
  void WriteTyped(std::string_view key, std::string_view name, platform::RegistryValueType type,
                  platform::RegistryView view) {
    registry_.Put(key, name, std::string("\x01\x00\x00\x00", 4), view, static_cast<std::uint32_t>(type));
  }

 private:
  fakes::FakeRegistry registry_;
};

/// A new service table for each case. Its services change state at once, when asked.
class FakeServiceBackend {
 public:
  platform::ServiceManager& Get() { return services_; }
  std::string NewName() { return "WdContractSvc_" + std::to_string(next_++); }
  std::string CommandLine() const {
    return R"("C:\Program Files (x86)\Korvalis\agentcore\tarvex-agent-core.exe" )"
           R"("C:\Program Files (x86)\Korvalis\config\tarvex_agent_core_cfg.json" )"
           R"("C:\Program Files (x86)\Korvalis\log\tarvex_agent_core.log" install .)";
  }
  template <class Condition>
  bool Eventually(Condition condition) {
    return condition();
  }

 private:
  fakes::FakeServiceManager services_;
  int next_ = 0;
};

INSTANTIATE_TYPED_TEST_SUITE_P(FakeRegistry, RegistryContract, FakeRegistryBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(FakeServices, ServiceManagerContract, FakeServiceBackend);

}  // namespace
}  // namespace wd::contract
