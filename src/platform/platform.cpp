// The installed platform record.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace wd::platform {
namespace {

// Holds one process-wide record of borrowed facility pointers, so the facilities must outlive
// their installation.
Platform g_current{};
bool g_installed = false;

}  // namespace

const Platform& Current() {
  if (!g_installed) {
    std::fputs("internal error: no platform installed\n", stderr);
    std::abort();
  }
  return g_current;
}

void Install(const Platform& platform) {
  g_current = platform;
  g_installed = true;
}

// Both globals are saved before Install overwrites them.
ScopedPlatform::ScopedPlatform(const Platform& platform) : previous_(g_current), hadPrevious_(g_installed) {
  Install(platform);
}

// Nested scopes must end in reverse order; if nothing was installed before, Current aborts again
// afterwards.
ScopedPlatform::~ScopedPlatform() {
  g_current = previous_;
  g_installed = hadPrevious_;
}

}  // namespace wd::platform
