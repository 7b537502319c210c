// The snapshot rule of scheduled runs: a healthy (or undetermined) result is reported once per
// snapshot period, not on every run. The snapshot file keeps a digest of the last final status
// and when it was recorded. Also the watchdog configuration read afresh, without the cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/watchdog_config.h"

namespace wd::utils {

/// The watchdog configuration from the Korvalis directory, read on every call, no defaults.
Result<model::WatchdogPluginConfig> GetWatchdogPluginConfig();

Result<model::ChecksumConfig> GetChecksumConfig();
Status SetChecksumConfig(const model::ChecksumConfig& config);

/// The text as a JSON string value ("<", ">" and "&" as Unicode escapes).
Result<std::string> PerformJSONMarshal(std::string_view text);
/// MD5 of the JSON string form, 32 lower-case hex digits.
Result<std::string> CreateCheckSum(std::string_view text);
/// Whether the snapshot period has run out since the record was written.
Result<bool> SnapshotExpired(const model::ChecksumConfig& config);
/// The same for a record written at `sentAt`, a period and the time now (whole seconds since the
/// epoch): the deadline has passed, or the record claims a time still to come.
bool SnapshotExpiredAt(std::int64_t sentAt, std::int64_t periodSeconds, std::int64_t now);
/// Stores {digest, now}; always answers true, with the write's error.
ValueWithError<bool> ClearChecksumFile(std::string_view digest);

struct SnapshotDecision {
  bool changedOrExpired = false;
  bool expired = false;
  std::optional<Error> error;
};
/// Compares the text with the stored snapshot and rewrites the record when it changed or expired.
SnapshotDecision ValidateDataChanged(std::string_view text);

struct SnapshotUpdate {
  bool changedOrExpired = false;
  bool expired = false;
  std::optional<model::ChecksumConfig> record;  // what is stored next, when anything is
};
/// ValidateDataChanged's rule on what it read: no record (`stored` null) starts one and sends
/// nothing; otherwise a changed digest or a run-out period writes {digest, now}.
SnapshotUpdate NextSnapshot(const model::ChecksumConfig* stored, std::string_view digest, bool expired,
                            const json::Time& now);

}  // namespace wd::utils
