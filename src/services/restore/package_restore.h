// The package restore: a broken component's files put back from its release package, found in the
// agent's manifest, reused from or downloaded into the agent's tmp folder, checked against the
// manifest's checksums and extracted into place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/zip/zip.h"
#include "model/agent_config.h"
#include "model/execution_context.h"
#include "services/restore/signer_pins.h"

namespace wd::services::restore {

/// What restore takes from the manifest's package record.
struct PackageSource {
  std::string SourceURL;
  std::string Name;
  std::vector<model::Checksum> Checksums;  ///< to be met by the archive before it is extracted
};

/// An archive whose entries add up to more than this is refused: a real agent package is a few
/// dozen megabytes, and an archive that claims more would only fill the disk.
inline constexpr std::uint64_t kMaxExtractedBytes = std::uint64_t{1} << 30;

/// Fails when the archive's entries claim more than kMaxExtractedBytes together. The claims are
/// the archive's own numbers, so a sum past the end of the number range counts as too much, never
/// as what is left after wrapping.
Status CheckExtractedSize(const zip::Archive& archive);

/// The manifest in "\tmp", else the one in "\config"; fails with "agent_packages.json not found in
/// tmp or config folders".
Result<std::string> findAgentPackagesJSON();

/// The component's package in the manifest, read in the first layout and, when that fails or
/// lists no package, in the second. Fails with "failed to read manifest file %s: %v" when neither
/// reads, or with the lookup's failure.
Result<PackageSource> getSourceURLFromManifest(std::string_view manifestPath, std::string_view component);
/// The first package in list order whose lower-case name holds the component's pattern.
Result<PackageSource> findPackageInV1Manifest(const model::GlobalManifest& manifest, std::string_view component);
/// A package whose lower-case name or key holds the component's pattern.
Result<PackageSource> findPackageInV2Manifest(const model::EndpointManifest& manifest, std::string_view component);
/// "-core", "-agent-manager", "-installation-manager", "-asset-plugin", "-version-plugin", or
/// empty for a component that has no package ("config", "filetransfer").
std::string getPackageNamePattern(std::string_view component);
/// The component's folder below the Korvalis directory ("\agentcore", "\plugin\asset", ...), or
/// empty for a component that has none.
std::string ExtractionDestination(std::string_view component);
/// Every folder a package installs into, as ExtractionDestination gives them, in table order.
std::vector<std::string> PackageDestinations();

/// The last "/"-separated piece of the URL, query string included; empty when it ends in "/".
std::string ArchiveNameFromURL(std::string_view sourceURL);
/// An archive already in the tmp folder: under the URL's name, else under the package name
/// followed by ".zip".
std::optional<std::string> checkZipInTmp(std::string_view sourceURL, std::string_view packageName);

/// Whether something vouches for the package's bytes: a checksum the archive must meet, or, when
/// the manifest lists none, a download over HTTPS with the server's certificate checked. Fails
/// with "package %s is not verified: no checksum and not HTTPS: %s" otherwise, before any byte of
/// it is fetched.
Status CheckVouchedFor(const PackageSource& package);

/// Whether the archive meets every checksum the package lists. MD5, SHA1 and SHA256 are known
/// (names without regard to case, values as hexadecimal without regard to case); an unknown type
/// or an empty value is a mismatch, never a pass. No checksums at all is a pass.
Status VerifyPackage(std::string_view archivePath, const std::vector<model::Checksum>& checksums);

/// Downloads the archive into the tmp folder under the URL's name: an HTTP GET with a 30-minute
/// overall time-out, redirects followed but never from https to http, only status 200 accepted
/// and nothing written before it is known, at most kMaxExtractedBytes. The body is streamed into
/// a new temporary file beside the target and takes the target's name only once it is complete
/// and meets the checksums, so a cut or forged download is never found by checkZipInTmp later.
Result<std::string> downloadPackage(std::string_view sourceURL, const std::vector<model::Checksum>& checksums = {});

/// Extracts the archive into "\tmp\extract_<component>" and copies the contents (of the first
/// inner folder by name, when there is one) into the component's folder. All or nothing: an entry
/// that cannot be written whole, or whose name would land outside the extraction folder or names
/// a device, is recorded and fails the extraction before anything is copied; so does an
/// extraction folder left by an earlier run that cannot be removed whole. Before anything is
/// copied, every executable and DLL that would be written is checked against the signer of the
/// file it replaces (`pins`); one refused file refuses the whole package. The files go in whole
/// or not at all (copyFolderContents).
Status extractZipToPluginFolder(std::string_view zipPath, std::string_view component,
                                model::WatchdogExecutionContext& ctx, SignerPins& pins);
/// The same, with a signer rule of its own.
Status extractZipToPluginFolder(std::string_view zipPath, std::string_view component,
                                model::WatchdogExecutionContext& ctx);
/// Writes one entry to its target, creating the parent folders.
Status extractFile(const zip::Archive& archive, const zip::Entry& entry, std::string_view target);

}  // namespace wd::services::restore
