/*
 * Decides from one stored record, a digest and the time it was taken, whether a text has changed
 * or its period has run out. ValidateDataChanged leads: it reads the record, digests the text, has
 * the record's age tested against the watchdog configuration, lets NextSnapshot choose the next
 * record and writes that. NextSnapshot and SnapshotExpiredAt use neither files nor the clock, only
 * the values they are given.
 */
#include "utils/snapshot.h"

#include <chrono>
#include <cstddef>
#include <span>

#include "base/saturating.h"
#include "common/fmt/fmt.h"
#include "common/json/json.h"
#include "platform/platform.h"
#include "utils/discovery.h"

namespace wd::utils {
namespace {

Result<std::string> WatchdogFile(std::string_view fileName) {
  auto dir = KorvalisInstallationDir();
  if (!dir) return Fail(fmt::Errorf("failed to get Korvalis directory: %v", dir.error()));
  std::string path = *dir;
  path += "\\plugin\\watchdog\\";
  path += fileName;
  return path;
}

json::Time NowUTC() { return json::Time::FromTimePoint(platform::Current().clock->Now()); }

}  // namespace

Result<model::WatchdogPluginConfig> GetWatchdogPluginConfig() {
  auto path = WatchdogFile(model::kWatchdogConfigFileName);
  if (!path) return Fail(path.error());
  model::WatchdogPluginConfig config;
  if (auto read = json::ReadFile(&config, *path); !read) {
    return Fail(fmt::Errorf("failed to read watchdog config: %v", read.error()));
  }
  return config;
}

Result<model::ChecksumConfig> GetChecksumConfig() {
  auto path = WatchdogFile(model::kChecksumFileName);
  if (!path) return Fail(path.error());
  model::ChecksumConfig config;
  if (auto read = json::ReadFile(&config, *path); !read) {
    return Fail(fmt::Errorf("failed to read checksum config: %v", read.error()));
  }
  return config;
}

Status SetChecksumConfig(const model::ChecksumConfig& config) {
  auto path = WatchdogFile(model::kChecksumFileName);
  if (!path) return Fail(path.error());
  if (auto written = json::WriteFileAtomic(*path, config); !written) {
    return Fail(fmt::Errorf("failed to write checksum config: %v", written.error()));
  }
  return Ok();
}

Result<std::string> PerformJSONMarshal(std::string_view text) { return json::Marshal(std::string(text)); }

// The quotes and escapes of the JSON form are hashed too: ok goes in as the four bytes "ok".
// Another encoding would make the stored digest differ for an unchanged text.
Result<std::string> CreateCheckSum(std::string_view text) {
  auto encoded = PerformJSONMarshal(text);
  if (!encoded) return Fail(encoded.error());
  auto hasher = platform::Current().digest->Create(platform::DigestAlgorithm::kMd5);
  if (!hasher) return Fail(hasher.error());
  if (auto updated = (*hasher)->Update(std::as_bytes(std::span(encoded->data(), encoded->size()))); !updated) {
    return Fail(updated.error());
  }
  auto sum = (*hasher)->Finish();
  if (!sum) return Fail(sum.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::byte b : *sum) {
    // High half first: 0x3a gives 3, then a.
    hex += kHex[std::to_integer<unsigned>(b) >> 4];
    hex += kHex[std::to_integer<unsigned>(b) & 0xf];
  }
  return hex;
}

Result<bool> SnapshotExpired(const model::ChecksumConfig& config) {
  auto watchdog = GetWatchdogPluginConfig();
  if (!watchdog) return Fail(fmt::Errorf("Failed to deserialize watchdog plugin config with error : %v", watchdog.error()));
  const auto now = std::chrono::floor<std::chrono::seconds>(platform::Current().clock->Now()).time_since_epoch().count();
  return SnapshotExpiredAt(config.LastSnapshotSentAt.unixSeconds, watchdog->SendSnapshotInSeconds, now);
}

// The deadline second itself still counts as inside the period: sent at 1000 with a period of 600,
// the record holds at 1600 and is expired at 1601. The saturating sum keeps a huge period from
// wrapping round to an early deadline.
bool SnapshotExpiredAt(std::int64_t sentAt, std::int64_t periodSeconds, std::int64_t now) {
  // A snapshot sent "in the future" comes from a wrong clock; counted as expired, so that it
  // cannot hold the reports back until that time comes.
  return sentAt > now || SaturatingAdd(sentAt, periodSeconds) < now;
}

SnapshotUpdate NextSnapshot(const model::ChecksumConfig* stored, std::string_view digest, bool expired,
                            const json::Time& now) {
  if (!stored) return {true, false, model::ChecksumConfig{std::string(digest), now}};
  const bool changed = digest != stored->Value;
  // Without a new record the old time stays, so the period keeps running from the last write and
  // unchanged runs don't prolong it.
  if (!changed && !expired) return {false, expired, std::nullopt};
  return {true, expired, model::ChecksumConfig{std::string(digest), now}};
}

ValueWithError<bool> ClearChecksumFile(std::string_view digest) {
  model::ChecksumConfig fresh{std::string(digest), NowUTC()};
  // True either way: the caller treats a fresh record as a change, written or not.
  if (auto written = SetChecksumConfig(fresh); !written) return {true, written.error()};
  return {true, std::nullopt};
}

SnapshotDecision ValidateDataChanged(std::string_view text) {
  // An empty text is answered before any file is read and leaves the record alone.
  if (text.empty()) return {};
  auto stored = GetChecksumConfig();
  auto digest = CreateCheckSum(text);
  if (!digest) return {true, false, digest.error()};
  // Any failure to read the record, not just a missing file, counts as having none: the read error
  // is dropped and a fresh record is written.
  if (!stored) {
    auto cleared = ClearChecksumFile(*digest);
    return {true, false, cleared.error};
  }
  auto expired = SnapshotExpired(*stored);
  if (!expired) return {false, false, expired.error()};
  auto next = NextSnapshot(&*stored, *digest, *expired, NowUTC());
  if (!next.record) return {false, next.expired, std::nullopt};
  // A failed write still answers true, along with the error.
  if (auto written = SetChecksumConfig(*next.record); !written) return {true, next.expired, written.error()};
  return {true, next.expired, std::nullopt};
}

}  // namespace wd::utils
