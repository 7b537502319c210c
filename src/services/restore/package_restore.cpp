// The package restore and its steps: manifest, archive in tmp or downloaded, checksums,
// extraction and the copy into the component's folder. Every failure of the package path ends in
// the backup-based restore.
#include "services/restore/package_restore.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/url.h"
#include "common/checksum/checksum.h"
#include "common/communication/http/client/client.h"
#include "common/fmt/fmt.h"
#include "common/json/json.h"
#include "platform/file_ops.h"
#include "platform/links.h"
#include "platform/remove_tree.h"
#include "services/backup/backup.h"
#include "services/restore/package_install.h"
#include "services/restore/restore_impl.h"
#include "utils/files.h"
#include "utils/run.h"

namespace wd::services::restore {
namespace {

namespace fs = std::filesystem;
using utils::LogAndDisplay;
using utils::Timestamp;

constexpr auto kDownloadTimeoutMinutes = 30;
/// The suffix of the downloaded body's name ("~<archive>.<random>.part") until it is complete and
/// verified.
constexpr std::string_view kPartialSuffix = ".part";

struct ComponentRow {
  std::string_view test;
  std::string_view pattern;
  std::string_view destination;
};
// Tried in order; the first row whose text the component key holds (case-sensitive) decides.
constexpr ComponentRow kComponents[] = {
    {"agentcore", "-core", "\\agentcore"},
    {"agentmanager", "-agent-manager", "\\agentmanager"},
    {"installationmanager", "-installation-manager", "\\installationmanager"},
    {"asset", "-asset-plugin", "\\plugin\\asset"},
    {"version", "-version-plugin", "\\plugin\\version"},
};

const ComponentRow* RowOf(std::string_view component) {
  for (const auto& row : kComponents) {
    if (component.find(row.test) != std::string_view::npos) return &row;
  }
  return nullptr;
}

std::string TmpFolder() { return utils::Run().korvalisDirectory + "\\tmp"; }

/// A name from the URL or the manifest as a file in the tmp folder; nothing when the name would
/// land anywhere else (a "..\" or a drive in a URL must not choose where a download goes).
std::optional<std::string> InTmp(std::string_view name) { return zip::SafeJoin(TmpFolder(), name); }

void AddError(model::WatchdogExecutionContext& ctx, std::string text) {
  ctx.SelfhealStatus.LastActionStatusError.push_back(std::move(text));
}

void RemoveQuietly(std::string_view path) { (void)platform::RemoveFile(NativePath(path)); }

/// Replaces a link at `path` by nothing, so that what follows creates a real file or folder there
/// instead of writing into the link's target.
Status UnlinkIfLink(std::string_view path) {
  const fs::path native = NativePath(path);
  if (!platform::IsLink(native)) return Ok();
  LogAndDisplay(Timestamp(), "Replacing link instead of writing through it: ", path);
  return platform::RemoveLink(native);
}

}  // namespace

// ---- manifest

Result<std::string> findAgentPackagesJSON() {
  const std::string& dir = utils::Run().korvalisDirectory;
  const std::string inTmp = dir + "\\tmp\\agent_packages.json";
  const std::string inConfig = dir + "\\config\\agent_packages.json";
  LogAndDisplay(Timestamp(), "Searching for agent_packages.json, checking tmp path: ", inTmp);
  if (utils::PathExists(inTmp)) {
    LogAndDisplay(Timestamp(), "Found agent_packages.json in tmp folder: ", inTmp);
    return inTmp;
  }
  LogAndDisplay(Timestamp(), "Not found in tmp, checking config path: ", inConfig);
  if (utils::PathExists(inConfig)) {
    LogAndDisplay(Timestamp(), "Found agent_packages.json in config folder: ", inConfig);
    return inConfig;
  }
  return Fail("agent_packages.json not found in tmp or config folders");
}

std::string getPackageNamePattern(std::string_view component) {
  const ComponentRow* row = RowOf(component);
  return row != nullptr ? std::string(row->pattern) : std::string();
}

std::string ExtractionDestination(std::string_view component) {
  const ComponentRow* row = RowOf(component);
  return row != nullptr ? std::string(row->destination) : std::string();
}

std::vector<std::string> PackageDestinations() {
  std::vector<std::string> folders;
  for (const auto& row : kComponents) folders.emplace_back(row.destination);
  return folders;
}

namespace {

/// The lookup shared by both layouts: `matches` says whether a package (with its key) matches.
template <class Packages, class Matches>
Result<PackageSource> FindPackage(const Packages& packages, std::string_view component, std::string_view layout,
                                  Matches matches) {
  const std::string pattern = getPackageNamePattern(component);
  if (pattern.empty()) {
    LogAndDisplay(Timestamp(), "No pattern defined for component: ", component);
    return Fail(fmt::Sprintf("no pattern defined for component: %s", component));
  }
  LogAndDisplay(Timestamp(), fmt::Sprintf("Searching in %s manifest for package with pattern: ", layout), pattern);
  for (const auto& item : packages) {
    if (auto package = matches(item, pattern)) {
      LogAndDisplay(Timestamp(), "Found matching package: ", package->Name, " with sourceURL: ", package->SourceURL);
      return PackageSource{package->SourceURL, package->Name, package->Checksum};
    }
  }
  LogAndDisplay(Timestamp(), "No package found with pattern: ", pattern);
  return Fail(fmt::Sprintf("package with pattern %s not found in %s manifest", pattern, layout));
}

bool Holds(std::string_view text, std::string_view pattern) { return ContainsFoldASCII(text, pattern); }

}  // namespace

Result<PackageSource> findPackageInV1Manifest(const model::GlobalManifest& manifest, std::string_view component) {
  return FindPackage(manifest.Packages, component, "V1",
                     [](const model::Package& p, const std::string& pattern) -> const model::Package* {
                       return Holds(p.Name, pattern) ? &p : nullptr;
                     });
}

Result<PackageSource> findPackageInV2Manifest(const model::EndpointManifest& manifest, std::string_view component) {
  return FindPackage(manifest.Packages, component, "V2",
                     [](const auto& keyed, const std::string& pattern) -> const model::Package* {
                       const auto& [key, p] = keyed;
                       return Holds(p.Name, pattern) || Holds(key, pattern) ? &p : nullptr;
                     });
}

Result<PackageSource> getSourceURLFromManifest(std::string_view manifestPath, std::string_view component) {
  LogAndDisplay(Timestamp(), "Reading manifest file from: ", manifestPath);
  model::GlobalManifest v1;
  if (json::ReadFile(&v1, manifestPath) && !v1.Packages.empty()) {
    LogAndDisplay(Timestamp(), "Successfully read V1 manifest file, total packages: ", v1.Packages.size());
    return findPackageInV1Manifest(v1, component);
  }
  LogAndDisplay(Timestamp(), "V1 format failed, trying V2 format");
  model::EndpointManifest v2;
  if (Status read = json::ReadFile(&v2, manifestPath); !read) {
    LogAndDisplay(Timestamp(), "Failed to read manifest file in both formats: ", read.error());
    return Fail(Error(fmt::Sprintf("failed to read manifest file %s: %v", manifestPath, read.error()), read.error()));
  }
  LogAndDisplay(Timestamp(), "Successfully read V2 manifest file, total packages: ", v2.Packages.size());
  return findPackageInV2Manifest(v2, component);
}

// ---- the archive

std::string ArchiveNameFromURL(std::string_view sourceURL) {
  const auto slash = sourceURL.rfind('/');
  return std::string(slash == std::string_view::npos ? sourceURL : sourceURL.substr(slash + 1));
}

std::optional<std::string> checkZipInTmp(std::string_view sourceURL, std::string_view packageName) {
  const std::string name = ArchiveNameFromURL(sourceURL);
  LogAndDisplay(Timestamp(), "Checking for zip file in tmp folder, zipFileName from URL: ", name);
  if (!name.empty()) {
    if (auto path = InTmp(name); path && utils::PathExists(*path)) {
      LogAndDisplay(Timestamp(), "Found zip file in tmp: ", *path);
      return path;
    }
  }
  if (auto path = InTmp(std::string(packageName) + ".zip"); path && utils::PathExists(*path)) {
    LogAndDisplay(Timestamp(), "Found zip file in tmp with package name: ", *path);
    return path;
  }
  LogAndDisplay(Timestamp(), "Zip file not found in tmp folder");
  return std::nullopt;
}

Status CheckVouchedFor(const PackageSource& package) {
  if (!package.Checksums.empty()) return Ok();
  if (EqualFoldASCII(SplitURL(package.SourceURL).scheme, "https")) return Ok();
  return Fail(fmt::Sprintf("package %s is not verified: no checksum and not HTTPS: %s", package.Name, package.SourceURL));
}

Status VerifyPackage(std::string_view archivePath, const std::vector<model::Checksum>& checksums) {
  for (const auto& expected : checksums) {
    const checksum::Type type = checksum::GetType(expected.Type);
    if (type == checksum::None()) {
      return Fail(fmt::Sprintf("checksum mismatch for %s: unsupported checksum type %q", archivePath, expected.Type));
    }
    if (expected.Value.empty()) {
      return Fail(fmt::Sprintf("checksum mismatch for %s: empty %s checksum", archivePath, type.Name));
    }
    std::ifstream in(NativePath(archivePath), std::ios::binary);
    if (!in) return Fail(fmt::Sprintf("checksum mismatch for %s: the file cannot be read", archivePath));
    auto actual = checksum::ServiceFor(type)->Calculate(in);
    if (!actual || actual->empty()) {
      return Fail(fmt::Sprintf("checksum mismatch for %s: the file cannot be read", archivePath));
    }
    if (!EqualFoldASCII(*actual, expected.Value)) {
      return Fail(fmt::Sprintf("checksum mismatch for %s: %s is %s, the manifest says %s", archivePath, type.Name,
                               *actual, expected.Value));
    }
  }
  return Ok();
}

Result<std::string> downloadPackage(std::string_view sourceURL, const std::vector<model::Checksum>& checksums) {
  const std::string tmp = TmpFolder();
  if (Status made = files::CreateDirectories(tmp, fs::perms(0777)); !made) {
    LogAndDisplay(Timestamp(), "Failed to create tmp directory: ", made.error());
    return Fail(Error(fmt::Sprintf("failed to create tmp directory: %v", made.error()), made.error()));
  }
  const std::string name = ArchiveNameFromURL(sourceURL);
  const std::optional<std::string> inTmp = name.empty() ? std::nullopt : InTmp(name);
  const std::string target = inTmp.value_or(tmp);
  LogAndDisplay(Timestamp(), "Starting download from URL: ", sourceURL);
  LogAndDisplay(Timestamp(), "Download destination: ", target);
  if (!inTmp) {
    // No file name in the URL (or one that would leave the tmp folder): there is no file to
    // create, so nothing is fetched.
    const Error why(fmt::Sprintf("open %s: is a directory or not a file name inside it", target));
    LogAndDisplay(Timestamp(), "Failed to create destination file: ", why);
    return Fail(Error(fmt::Sprintf("failed to create destination file: %v", why), why));
  }

  // A name of the program's own beside the archive's, which the start of the next run removes when
  // a stopped run left it.
  auto partialName = utils::UniqueSiblingName(target, kPartialSuffix);
  if (!partialName) {
    LogAndDisplay(Timestamp(), "Failed to create destination file: ", partialName.error());
    return Fail(Error(fmt::Sprintf("failed to create destination file: %v", partialName.error()), partialName.error()));
  }
  const std::string partial = *partialName;
  client::Config config;
  config.TimeoutMinute = kDownloadTimeoutMinutes;
  config.ValidateSSLCertificate = true;
  auto [downloader, tracingError] = client::Client::Build(config);
  // A package fetched over HTTPS never continues over plain HTTP, where anyone on the way could
  // choose its bytes; the redirect is refused before it is followed.
  downloader.SetCheckRedirect(platform::NoDowngradePolicy(sourceURL));
  platform::HttpRequest request;
  request.url = std::string(sourceURL);
  auto response = downloader.DoToFile(request, partial, kMaxExtractedBytes);
  if (!response) {
    RemoveQuietly(partial);
    const Error& e = response.error();
    // The transfer itself failed, or the file it streams into could not be made or written.
    if (e.Message().find("create " + partial) != std::string::npos) {
      LogAndDisplay(Timestamp(), "Failed to create destination file: ", e);
      return Fail(Error(fmt::Sprintf("failed to create destination file: %v", e), e));
    }
    if (e.Message().find("write " + partial) != std::string::npos) {
      LogAndDisplay(Timestamp(), "Failed to write downloaded content: ", e);
      return Fail(Error(fmt::Sprintf("failed to write downloaded content: %v", e), e));
    }
    LogAndDisplay(Timestamp(), "Failed to download file: ", e);
    return Fail(Error(fmt::Sprintf("failed to download file from %s: %v", sourceURL, e), e));
  }
  if (response->status != 200) {
    RemoveQuietly(partial);
    const std::string statusText = std::to_string(response->status) + " " + response->reason;
    LogAndDisplay(Timestamp(), "Download failed with status: ", statusText);
    return Fail(fmt::Sprintf("download failed with status: %s", statusText));
  }
  std::error_code ec;
  const auto bytes = fs::file_size(NativePath(partial), ec);
  if (Status verified = VerifyPackage(partial, checksums); !verified) {
    RemoveQuietly(partial);
    LogAndDisplay(Timestamp(), "Downloaded package does not match the manifest: ", verified.error());
    return Fail(verified.error());
  }
  // Only a whole, verified archive takes the name that later runs look for.
  if (Status unlinked = UnlinkIfLink(target); !unlinked) {
    RemoveQuietly(partial);
    LogAndDisplay(Timestamp(), "Failed to create destination file: ", unlinked.error());
    return Fail(Error(fmt::Sprintf("failed to create destination file: %v", unlinked.error()), unlinked.error()));
  }
  if (Status renamed = platform::RenameReplacing(NativePath(partial), NativePath(target)); !renamed) {
    RemoveQuietly(partial);
    const std::string& text = renamed.error().Message();
    const std::size_t reason = text.rfind(": ");
    const Error why("rename " + partial + ": " + (reason == std::string::npos ? text : text.substr(reason + 2)),
                    renamed.error().Code());
    LogAndDisplay(Timestamp(), "Failed to create destination file: ", why);
    return Fail(Error(fmt::Sprintf("failed to create destination file: %v", why), why));
  }
  LogAndDisplay(Timestamp(), "Successfully downloaded file, bytes written: ", static_cast<std::uint64_t>(bytes));
  return target;
}

// ---- extraction and copy

Status extractFile(const zip::Archive& archive, const zip::Entry& entry, std::string_view target) {
  zip::ExtractOptions options;
  options.openEntryPrefix = "failed to open file in zip: ";
  options.createParentPrefix = "failed to create parent directory: ";
  options.createFilePrefix = "failed to create destination file: ";
  options.copyPrefix = "failed to copy content: ";
  options.parentPermissions = fs::perms::all;
  return archive.ExtractTo(entry, target, options);
}

Status CheckExtractedSize(const zip::Archive& archive) {
  std::uint64_t total = 0;
  for (const auto& entry : archive.entries()) {
    if (entry.uncompressedSize > kMaxExtractedBytes - total) {
      return Fail(fmt::Sprintf("zip: the entries expand to more than the %d bytes allowed", kMaxExtractedBytes));
    }
    total += entry.uncompressedSize;
  }
  return Ok();
}

namespace {

/// Checks every PE file below `source` against the signer of the file it would replace below
/// `destination`, every level, each through the file opened once and kept in `held` (by its path
/// below the package folder) for the copy. All are checked, so that each refusal is named; the
/// result is the number refused, or the failure to list a folder or open a file.
Result<int> CheckSigners(SignerPins& pins, std::string_view component, const std::string& source,
                         const std::string& destination, model::WatchdogExecutionContext& ctx, HeldFiles& held,
                         const std::string& below = "") {
  auto entries = files::ListDirectory(source);
  if (!entries) return Fail(entries.error());
  int refused = 0;
  for (const auto& entry : *entries) {
    const std::string from = source + "\\" + entry.name;
    const std::string to = destination + "\\" + entry.name;
    const std::string relative = below.empty() ? entry.name : below + "\\" + entry.name;
    if (entry.isDirectory) {
      auto inside = CheckSigners(pins, component, from, to, ctx, held, relative);
      if (!inside) return inside;
      refused += *inside;
      continue;
    }
    auto file = platform::OpenedFile::Open(from);
    if (!file) return Fail(file.error());
    if (!pins.Check(component, *file, to, ctx)) ++refused;
    held.insert_or_assign(relative, std::move(*file));
  }
  return refused;
}

}  // namespace

Status extractZipToPluginFolder(std::string_view zipPath, std::string_view component,
                                model::WatchdogExecutionContext& ctx) {
  SignerPins pins;
  return extractZipToPluginFolder(zipPath, component, ctx, pins);
}

Status extractZipToPluginFolder(std::string_view zipPath, std::string_view component,
                                model::WatchdogExecutionContext& ctx, SignerPins& pins) {
  LogAndDisplay(Timestamp(), "Starting extraction of zip file: ", zipPath);
  const std::string suffix = ExtractionDestination(component);
  if (suffix.empty()) {
    LogAndDisplay(Timestamp(), "Unknown component type: ", component);
    return Fail(fmt::Sprintf("unknown component type: %s", component));
  }
  const std::string& dir = utils::Run().korvalisDirectory;
  const std::string destination = dir + suffix;
  LogAndDisplay(Timestamp(), "Destination folder for extraction: ", destination);

  const std::string extractFolder = TmpFolder() + "\\extract_" + std::string(component);
  LogAndDisplay(Timestamp(), "Temporary extraction folder: ", extractFolder);
  auto failWith = [&](std::string_view logText, std::string_view format, const Error& e) {
    LogAndDisplay(Timestamp(), logText, e);
    AddError(ctx, std::string(logText) + e.Message());
    return Fail(Error(fmt::Sprintf(format, e), e));
  };
  if (utils::PathExists(extractFolder)) {
    LogAndDisplay(Timestamp(), "Removing existing temp extraction folder");
    // Files of an earlier run must not be mixed into this package's.
    if (Status removed = platform::RemoveTreeWithoutFollowingLinks(NativePath(extractFolder)); !removed) {
      return failWith("Failed to remove existing temp extraction folder: ",
                      "failed to remove existing temp extraction folder: %v", removed.error());
    }
  }
  if (Status made = files::CreateDirectories(extractFolder, fs::perms(0777)); !made) {
    return failWith("Failed to create temp extraction folder: ", "failed to create temp extraction folder: %v",
                    made.error());
  }

  auto archive = zip::Archive::Open(zipPath);
  if (archive) {
    if (Status small = CheckExtractedSize(*archive); !small) archive = std::unexpected(small.error());
  }
  if (!archive) return failWith("Failed to open zip file: ", "failed to open zip file: %v", archive.error());
  LogAndDisplay(Timestamp(), "Zip file opened successfully, total files: ", archive->entries().size());

  // All or nothing: the first entry that cannot be written whole (a CRC or size that does not
  // match, a refused name, a write error) fails the extraction, and the folder goes, so no part
  // of the package is ever copied.
  for (const auto& entry : archive->entries()) {
    const std::optional<std::string> target = zip::SafeJoin(extractFolder, entry.name);
    Status written = target ? Status() : Fail("the entry's name leads outside the extraction folder or names a device");
    if (target && entry.isDirectory) {
      written = files::CreateDirectories(*target, entry.permissions);
      if (!written) LogAndDisplay(Timestamp(), "Failed to create directory: ", written.error());
    } else {
      if (target) written = extractFile(*archive, entry, *target);
      if (!written) {
        LogAndDisplay(Timestamp(), "Failed to extract file: ", entry.name, ", error: ", written.error());
        AddError(ctx, "Failed to extract file " + entry.name + ": " + written.error().Message());
      }
    }
    if (!written) {
      (void)platform::RemoveTreeWithoutFollowingLinks(NativePath(extractFolder));
      return Fail(Error(fmt::Sprintf("failed to extract %s: %v", entry.name, written.error()), written.error()));
    }
  }
  LogAndDisplay(Timestamp(), "Successfully extracted all files to temp folder: ", extractFolder);
  LogAndDisplay(Timestamp(), "Looking for inner folder in temp extraction");

  auto listed = files::ListDirectory(extractFolder);
  if (!listed) {
    LogAndDisplay(Timestamp(), "Failed to read temp extraction folder: ", listed.error());
    return Fail(Error(fmt::Sprintf("failed to read temp extraction folder: %v", listed.error()), listed.error()));
  }
  std::string source = extractFolder;
  const auto inner = std::find_if(listed->begin(), listed->end(), [](const files::DirEntry& e) { return e.isDirectory; });
  if (inner != listed->end()) {
    LogAndDisplay(Timestamp(), "Found inner folder: ", inner->name);
    source = extractFolder + "\\" + inner->name;
  } else {
    LogAndDisplay(Timestamp(), "No inner folder found, using temp folder directly");
  }

  // A program signed by someone else than the one it replaces refuses the whole package, before
  // anything of it is copied. The files stay open from their check to the end of their copy.
  HeldFiles held;
  auto refused = CheckSigners(pins, component, source, destination, ctx, held);
  if (!refused || *refused > 0) {
    held.clear();  // closed first: an open file cannot be removed
    (void)platform::RemoveTreeWithoutFollowingLinks(NativePath(extractFolder));
    if (!refused) {
      LogAndDisplay(Timestamp(), "Failed to read temp extraction folder: ", refused.error());
      return Fail(Error(fmt::Sprintf("failed to read temp extraction folder: %v", refused.error()), refused.error()));
    }
    return Fail(fmt::Sprintf("package refused: %d file(s) not signed by the signer of the file they would replace",
                             *refused));
  }

  // The component's folder is a real folder, not a link to somewhere else. The folders that lead
  // to it (a junction at "plugin", say) are the administrator's choice and stay as they are.
  Status prepared = UnlinkIfLink(destination);
  if (prepared) prepared = files::CreateDirectories(destination, fs::perms(0777));
  if (!prepared) {
    return failWith("Failed to create destination folder: ", "failed to create destination folder: %v", prepared.error());
  }

  LogAndDisplay(Timestamp(), "Copying contents from: ", source, " to: ", destination);
  Status copied = copyFolderContents(source, destination, ctx, &held);
  held.clear();  // closed first: an open file cannot be removed
  if (!copied) {
    return failWith("Failed to copy folder contents: ", "failed to copy folder contents: %v", copied.error());
  }
  LogAndDisplay(Timestamp(), "Successfully copied all files to: ", destination);
  LogAndDisplay(Timestamp(), "Cleaning up temp extraction folder");
  (void)platform::RemoveTreeWithoutFollowingLinks(NativePath(extractFolder));
  ctx.SelfhealStatus.LastActionStatus.push_back("Successfully extracted package to " + destination);
  return Ok();
}

// ---- the whole component

Status RestoreImpl::PerformRestore(std::string_view transactionID, std::string_view component,
                                   model::WatchdogExecutionContext& ctx) {
  auto& status = ctx.SelfhealStatus;
  const std::string key(component);
  auto fallback = [&] { return performBackupRestore(transactionID, component, ctx); };

  LogAndDisplay(Timestamp(), "========== Starting PerformRestore for component: ", key, " ==========");
  status.LastActionStatus.push_back("Restoration Started For " + key);

  LogAndDisplay(Timestamp(), "Step 1: Attempting to locate agent_packages.json");
  auto manifest = findAgentPackagesJSON();
  if (!manifest) {
    LogAndDisplay(Timestamp(), "Could not find agent_packages.json, proceeding with backup restore approach: ",
                  manifest.error());
    status.LastActionStatus.push_back("agent_packages.json not found, using backup restore approach");
    return fallback();
  }

  LogAndDisplay(Timestamp(), "Step 2: Reading manifest to get package information");
  auto package = getSourceURLFromManifest(*manifest, component);
  if (!package) {
    LogAndDisplay(Timestamp(), "Could not extract sourceURL from manifest, proceeding with backup restore approach: ",
                  package.error());
    status.LastActionStatus.push_back("Could not find package in manifest, using backup restore approach");
    return fallback();
  }
  LogAndDisplay(Timestamp(), "Found sourceURL: ", package->SourceURL, " for package: ", package->Name);

  // Nothing is fetched or installed that nothing vouches for.
  if (Status vouched = CheckVouchedFor(*package); !vouched) {
    LogAndDisplay(Timestamp(), "Package refused, proceeding with backup restore approach: ", vouched.error());
    status.LastActionStatusError.push_back("Package refused: " + vouched.error().Message() + ", trying backup restore");
    return fallback();
  }

  LogAndDisplay(Timestamp(), "Step 3: Checking if zip file already exists in tmp folder");
  std::optional<std::string> archive = checkZipInTmp(package->SourceURL, package->Name);
  if (archive && package->Checksums.empty()) {
    // Only a checksum vouches for bytes already on the disk; without one the archive is fetched
    // again over HTTPS.
    LogAndDisplay(Timestamp(), "Zip file in tmp has no checksum to meet, downloading it again: ", *archive);
    archive.reset();
  }
  if (archive) {
    // An archive left in tmp is trusted only when it meets the manifest's checksums; otherwise it
    // counts as absent and is fetched again.
    if (Status verified = VerifyPackage(*archive, package->Checksums); !verified) {
      LogAndDisplay(Timestamp(), "Zip file in tmp does not match the manifest, downloading it again: ", verified.error());
      status.LastActionStatusError.push_back("Zip file in tmp rejected: " + verified.error().Message());
      archive.reset();
    }
  }
  if (archive) {
    LogAndDisplay(Timestamp(), "Zip file already exists in tmp, skipping download");
    status.LastActionStatus.push_back("Using existing zip file from tmp");
  } else {
    LogAndDisplay(Timestamp(), "Step 4: Zip not found in tmp, downloading from: ", package->SourceURL);
    status.LastActionStatus.push_back("Downloading package from: " + package->SourceURL);
    auto downloaded = downloadPackage(package->SourceURL, package->Checksums);
    if (!downloaded) {
      LogAndDisplay(Timestamp(), "Download failed, proceeding with backup restore approach: ", downloaded.error());
      status.LastActionStatusError.push_back("Download failed: " + downloaded.error().Message() +
                                             ", trying backup restore");
      return fallback();
    }
    LogAndDisplay(Timestamp(), "Download completed successfully to: ", *downloaded);
    archive = *downloaded;
  }

  LogAndDisplay(Timestamp(), "Step 5: Extracting zip to plugin folder");
  status.LastActionStatus.push_back("Extracting package to plugin folder");
  if (Status extracted = extractZipToPluginFolder(*archive, component, ctx, Pins); !extracted) {
    LogAndDisplay(Timestamp(), "Extraction failed, proceeding with backup restore approach: ", extracted.error());
    status.LastActionStatusError.push_back("Extraction failed: " + extracted.error().Message() + ", trying backup restore");
    return fallback();
  }
  LogAndDisplay(Timestamp(), "========== PerformRestore completed successfully for component: ", key, " ==========");
  status.LastActionStatus.push_back("Restoration completed successfully using agent_packages.json approach");
  return Ok();
}

}  // namespace wd::services::restore
