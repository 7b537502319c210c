// The program's version metadata, its version record, and the command-line application that
// answers the "Version" word.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "common/json/record.h"

namespace wd::app {

struct SymanticVersion {
  int Major = 0;
  int Minor = 0;
  int Patch = 0;
  int Build = 0;
  /// The four numbers joined by points.
  std::string String() const;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("major", &SymanticVersion::Major), json::F("minor", &SymanticVersion::Minor),
                      json::F("patch", &SymanticVersion::Patch), json::F("build", &SymanticVersion::Build)};
  }
};

struct FixedFileInfo {
  SymanticVersion FileVersion;
  SymanticVersion ProductVersion;
  std::string FileType;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("FileVersion", &FixedFileInfo::FileVersion),
                      json::F("ProductVersion", &FixedFileInfo::ProductVersion),
                      json::F("FileType", &FixedFileInfo::FileType)};
  }
};

struct StringFileInfo {
  std::string Description;
  std::string Copyright;
  std::string Filename;
  std::string ProductVersion;
  std::string ProductName;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("FileDescription", &StringFileInfo::Description),
                      json::F("LegalCopyright", &StringFileInfo::Copyright),
                      json::F("OriginalFilename", &StringFileInfo::Filename),
                      json::F("ProductVersion", &StringFileInfo::ProductVersion),
                      json::F("ProductName", &StringFileInfo::ProductName)};
  }
};

struct Metadata {
  FixedFileInfo FixedFileInfo_;
  StringFileInfo StringFileInfo_;
  json::Time RunningSince;
  json::Time CompiledOn;
  std::string BuildSHA;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("FixedFileInfo", &Metadata::FixedFileInfo_),
                      json::F("StringFileInfo", &Metadata::StringFileInfo_),
                      json::F("RunningSince", &Metadata::RunningSince), json::F("CompiledOn", &Metadata::CompiledOn),
                      json::F("BuildSHA", &Metadata::BuildSHA)};
  }
};

/// The version record printed for the "Version" word.
struct Version {
  std::string Name;
  std::string FileVersion;
  std::string ProductVersion;
  json::Time LastModifiedOn;  ///< always the zero time
  std::string BuildSHA;
  json::Time CompiledOn;
  json::Time RunningSince;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("name", &Version::Name),
                      json::F("file_version", &Version::FileVersion),
                      json::F("product_version", &Version::ProductVersion),
                      json::F("lastModifiedOn", &Version::LastModifiedOn),
                      json::F("build_sha", &Version::BuildSHA),
                      json::F("compiled_on", &Version::CompiledOn),
                      json::F("running_since", &Version::RunningSince)};
  }
};

/// The build's metadata, parsed once; later calls return the same record. RunningSince is the
/// time of the first call. A build time that does not parse is reported on standard output and
/// replaced by the current time.
Result<Metadata> GetMetadata();

/// Parses the embedded texts; the building block of GetMetadata, open to tests.
Result<Metadata> ParseMetadata(const char* versionInfoJson, const char* buildSHA, const char* compiledOn,
                               json::Time now);

/// Go's RFC 1123 form with a numeric zone: "Mon, 02 Jan 2006 15:04:05 -0700".
std::optional<json::Time> ParseRfc1123Z(std::string_view text);

Result<Version> CreateVersion();
/// The version record as compact JSON (no indentation, no line break).
Result<std::string> VersionJson();

/// The command-line application of the "Version" word: runs the command that the first argument
/// names ("Version"), shows the built-in help for "help", "-h" or "--help", and otherwise hands
/// the arguments after the program path to `execute`.
Status Create(const std::vector<std::string>& args, const std::function<Status(const std::vector<std::string>&)>& execute);

}  // namespace wd::app
