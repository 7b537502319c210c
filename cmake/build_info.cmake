# Writes the build's commit and time into a source file, rewriting it only when they change.
# Run at every build: -DSOURCE_DIR=... -DOUTPUT=...
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                OUTPUT_VARIABLE sha OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT sha MATCHES "^[0-9a-f]+$")
  set(sha "0000000000000000000000000000000000000000")
endif()
# RFC 1123 with a numeric zone, in UTC: "Tue, 15 Dec 2026 12:37:12 +0000".
string(TIMESTAMP compiled "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(content "// Generated at build time.\n#include \"common/app/build_info.h\"\nnamespace wd::app {\nconst char* const kBuildSHA = \"${sha}\";\nconst char* const kCompiledOn = \"${compiled}\";\n}  // namespace wd::app\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE "${OUTPUT}" "${content}")
endif()
