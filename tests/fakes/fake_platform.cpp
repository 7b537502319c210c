// The fake platform record.
#include "fakes/fake_platform.h"

namespace wd::fakes {

// The view points at the member fakes, and must be filled before `scope_` is built from it.
FakePlatform::FakePlatform()
    : view_{&registry, &services, &processes, &eventLog, &versionInfo, &launcher, &console,
            &identity, &http, &platform::NativeDigest(), &random, &clock, &signatures},
      scope_(view_) {}

}  // namespace wd::fakes
