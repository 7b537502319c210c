// The process's platform: one object per facility, installed once at start or by a test.
#pragma once

#include "platform/clock.h"
#include "platform/code_signature.h"
#include "platform/console.h"
#include "platform/digest.h"
#include "platform/event_log.h"
#include "platform/http.h"
#include "platform/identity.h"
#include "platform/launcher.h"
#include "platform/process_table.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/version_info.h"

namespace wd::platform {

struct Platform {
  Registry* registry;
  ServiceManager* services;
  ProcessTable* processes;
  EventLog* eventLog;
  VersionInfo* versionInfo;
  Launcher* launcher;
  Console* console;
  Identity* identity;
  Http* http;
  Digest* digest;
  Random* random;
  Clock* clock;
  CodeSignatures* signatures;
};

/// The installed platform. Using it before anything is installed is a programming error and
/// ends the process with a message.
const Platform& Current();

/// Installs `platform` for the rest of the process (the program does this once at start).
void Install(const Platform& platform);

/// Installs a platform for the life of the object and puts the previous one back afterwards.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(const Platform& platform);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform previous_;
  bool hadPrevious_;
};

/// The build's own implementations of the facilities that are not tied to Windows: digests,
/// secure random bytes and the clock (BCrypt and the Windows time zone on Windows; OpenSSL,
/// getrandom and the C library on the host build).
Digest& NativeDigest();
Random& NativeRandom();
Clock& NativeClock();
/// Authenticode signatures through wintrust (WinVerifyTrust) on Windows; the host build has no
/// Authenticode, and its Read fails saying so.
CodeSignatures& NativeCodeSignatures();

}  // namespace wd::platform
