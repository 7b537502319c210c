// A whole platform of fakes, installed for the life of the object.
#pragma once

#include "fakes/fake_clock.h"
#include "fakes/fake_code_signatures.h"
#include "fakes/fake_registry.h"
#include "fakes/fake_service_manager.h"
#include "fakes/fake_system.h"
#include "platform/platform.h"

namespace wd::fakes {

/// Every facility faked, except digests, which are the build's real ones (a fake digest would
/// prove nothing). Installs itself on construction and puts the previous platform back after.
class FakePlatform {
 public:
  FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  FakeClock clock;
  FakeRegistry registry;
  FakeServiceManager services;
  FakeProcessTable processes;
  FakeEventLog eventLog;
  FakeVersionInfo versionInfo;
  FakeLauncher launcher{clock};
  FakeConsole console;
  FakeIdentity identity;
  FakeHttp http;
  FakeRandom random;
  FakeCodeSignatures signatures;

  const platform::Platform& View() const { return view_; }

 private:
  platform::Platform view_;
  platform::ScopedPlatform scope_;
};

}  // namespace wd::fakes
