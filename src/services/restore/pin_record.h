// The signer record: what the runs that found the installation healthy saw of its programs, so
// that a repair keeps the signer of the installation as it was when it last worked, not of the
// copies on disk at the moment of doubt (which the repair is about to replace, and which may all
// be damaged). What was trusted is remembered, and a change of signer has to happen on a healthy
// installation, where it is logged, to be taken up.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "common/json/record.h"
#include "utils/versioninfo.h"

namespace wd::services::restore {

/// The record's file in the watchdog's folder of the Korvalis directory.
inline constexpr std::string_view kSignerRecordFile = "watchdog_agent_signer_pins.json";
/// What a well-formed PE image without a certificate table is recorded as.
inline constexpr std::string_view kRecordedUnsigned = "unsigned";

/// One file as the last healthy run that looked at it found it.
struct RecordedFile {
  /// The signer's whole subject, kRecordedUnsigned, or empty for a file that is not a PE image
  /// (kept only so that an unchanged one is not read again).
  std::string Signer;
  std::string SignerName;   ///< the signer's simple name, for people
  std::string FileVersion;  ///< "a.b.c.d" of the fixed file information; empty: none
  std::int64_t Size = 0;
  /// The file system's time stamp in its own ticks, only ever compared with itself.
  std::int64_t LastWriteTime = 0;

  static constexpr auto JsonFields() {
    using json::F, json::kOmitEmpty;
    using R = RecordedFile;
    return std::tuple{F("signer", &R::Signer, kOmitEmpty), F("signerName", &R::SignerName, kOmitEmpty),
                      F("fileVersion", &R::FileVersion, kOmitEmpty), F("size", &R::Size),
                      F("lastWriteTime", &R::LastWriteTime)};
  }
  friend bool operator==(const RecordedFile&, const RecordedFile&) = default;
};

struct SignerRecord {
  /// By path below the installation ("agentcore\tarvex-agent-core.exe"), in lower case.
  std::map<std::string, RecordedFile> Files;

  static constexpr auto JsonFields() { return std::tuple{json::F("files", &SignerRecord::Files)}; }
  friend bool operator==(const SignerRecord&, const SignerRecord&) = default;
};

/// The Korvalis directory followed by "\plugin\watchdog\" and the record's file name.
std::string SignerRecordPath();

/// The record's key of a path: its part below the Korvalis directory, cleaned and in lower case
/// (Windows paths ignore case); nothing for a path outside it.
std::optional<std::string> RecordKey(std::string_view path);

/// The record. Nothing when there is none; an error when there is one that cannot be read.
Result<std::optional<SignerRecord>> ReadSignerRecord();

/// "a.b.c.d" as a file version; nothing for another text.
std::optional<utils::FileVersion> ParseFileVersion(std::string_view text);

/// Brings the record up to the healthy installation: every file of the backed-up locations (the
/// files of a folder one level deep, as the backup takes them) and of the components a package
/// installs (every level). A file whose size and time stamp are those recorded is not read. A
/// changed or new one is learned: its signer's subject (or "unsigned"), its file version. A copy
/// that cannot be judged (not a readable PE image any more, a signature that does not verify or
/// cannot be read, a version that cannot be read) teaches nothing: its old entry stays, and a
/// warning says why. A new signer of a known file is logged as a warning with both subjects and
/// taken up: the healthy installation is the truth, the watchdog is not its updater. Written
/// with the atomic state write, only when something changed.
void LearnSigners(const std::vector<std::string>& backupLocations);

}  // namespace wd::services::restore
