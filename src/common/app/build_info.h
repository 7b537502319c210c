// Facts about the build, embedded when the program is built.
#pragma once

namespace wd::app {

/// The build's version resource as JSON (file and product versions, file type, texts).
extern const char* const kVersionInfoJson;
/// The 40-hex-digit commit the program was built from.
extern const char* const kBuildSHA;
/// The build time in RFC 1123 form with a numeric zone.
extern const char* const kCompiledOn;

}  // namespace wd::app
