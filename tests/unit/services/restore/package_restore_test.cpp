// The package restore on real temporary folders with a faked HTTP peer: the manifest in both
// layouts, the archive in tmp or downloaded, the checksums it must meet, what extraction writes
// and where, and the fallback to the backup at each failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/dependency_factory.h"
#include "common/checksum/checksum.h"
#include "common/fmt/fmt.h"
#include "services/restore/package_install.h"
#include "services/restore/package_restore.h"
#include "services/restore/restore_impl.h"
#include "unit/app/installation_fixture.h"
#include "unit/common/zip/zip_writer.h"
#include "utils/run.h"

namespace wd::services::restore {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using zip::testing::BuildZip;
using zip::testing::FileSpec;

constexpr const char* kTid = "5d2a9c7e-1f4b-4e3a-8c6d-9b0e2f4a6c81";
// The part after the last slash, tarvex-agent-core-4.2.zip, becomes the archive's name in tmp,
// which is why several tests look for that file. The .invalid domain is reserved and never
// resolves, so a request that slipped past the fake could reach no real server.
constexpr const char* kURL = "https://packages.example.invalid/r/4.2/tarvex-agent-core-4.2.zip";

// Runs the program's checksum service over bytes held in memory, so the digest a manifest lists
// follows from the archive built in the same test. Changing what CorePackage holds therefore needs
// no digest to be updated by hand.
std::string Digest(const checksum::Type& type, const std::string& bytes) {
  std::istringstream in(bytes);
  return *checksum::ServiceFor(type)->Calculate(in);
}

/// The core package as the agent's release builds it: everything under one inner folder.
std::string CorePackage(std::string exe = "MZ new core") {
  // The name ending in a slash is a folder entry without data. Extraction drops this one folder
  // level: tarvex-agent-core-4.2/lib/helper.dll ends up as agentcore\lib\helper.dll. The content
  // of the program can be chosen, so that a test can tell which archive was installed.
  return BuildZip({FileSpec("tarvex-agent-core-4.2/", ""), FileSpec("tarvex-agent-core-4.2/tarvex-agent-core.exe", exe),
                   FileSpec("tarvex-agent-core-4.2/lib/helper.dll", "helper")});
}

// The tests recognise where a file came from by its content: "MZ old core" was there before the
// restore, "MZ new core" came from the package and "MZ saved core" from the backup. Keep these
// texts distinct, because a successful restore alone does not say which path it took.
class PackageRestoreTest : public testing::InstallationTest {
 protected:
  /// Downloads left in tmp under their temporary name ("~<archive>.<random>.part").
  std::vector<std::string> PartialDownloads() const {
    std::vector<std::string> found;
    std::error_code ec;
    // With an error code the iterator becomes the end iterator when tmp cannot be opened, so a
    // missing tmp gives an empty list instead of an exception. Only the top level of tmp is looked
    // at.
    for (const auto& entry : fs::directory_iterator(NativePath(Path("tmp")), ec)) {
      if (entry.path().extension() == ".part") found.push_back(entry.path().filename().string());
    }
    return found;
  }
  void SetUp() override {
    InstallationTest::SetUp();
    // The run's directory is state shared beyond this fixture, so it is pointed at this test's own
    // folder before any restore is started. It must follow the base SetUp, because dir_ belongs to
    // the base class.
    utils::Run().korvalisDirectory = dir_;
    ctx_ = model::NewWatchdogExecutionContext(kTid);
    // Gives each test an installed program to lose or keep: reading this text back after a failed
    // install shows that the original is in place.
    Write("agentcore\\tarvex-agent-core.exe", "MZ old core");
  }
  /// A first-layout manifest with the core package (and its checksums, given as JSON).
  void Manifest(std::string_view folder, std::string_view checksums = "", std::string_view url = kURL) {
    // The manager entry comes first and must be passed over, and the core's name is in mixed case,
    // so finding it also needs a match that ignores case. The checksums text is inserted as raw
    // JSON and must be a complete array; when it is empty the key is left out altogether, which is
    // how a package without checksums is made. A second call for the same folder replaces the
    // manifest, which FallbackTest relies on.
    Put(std::string(folder) + "\\agent_packages.json",
        fmt::Sprintf(R"({"version": "1", "packages": [{"name": "tarvex-agent-manager-4.2", "sourceUrl": "x"},)"
                     R"({"name": "Tarvex-Agent-Core-4.2", "sourceUrl": "%s"%s}]})",
                     url, checksums.empty() ? std::string() : fmt::Sprintf(", \"checksum\": %s", checksums)));
  }
  /// The server answers the package URL with these bytes (anything else: 404).
  void Serve(std::string bytes, int status = 200) {
    // The bytes are moved into the handler, which then owns them and does not depend on a string
    // of the calling test. Setting a handler replaces the one before it.
    platform_.http.handler = [bytes = std::move(bytes), status](const platform::HttpRequest& r)
        -> Result<platform::HttpResponse> {
      platform::HttpResponse response;
      // The chosen status applies to kURL alone, compared as a whole string. A test whose manifest
      // names another URL gets 404 from this handler and has to set its own to serve a package.
      response.status = r.url == kURL ? status : 404;
      // Reasons are given for 200 and 404, and every other status is called "Partial Content".
      // That fits 206; a new case with another status would need its own reason here.
      response.reason = response.status == 200 ? "OK" : response.status == 404 ? "Not Found" : "Partial Content";
      response.body = r.url == kURL ? bytes : "";
      return response;
    };
  }
  // Success means that the component was put back, by the package or by the backup. A test that
  // cares which one it was has to look at the file's content and at the status lines too.
  Status Restore(std::string_view component = "agentcore") {
    // The restore object is new for each call while ctx_ stays the same, and nothing here clears
    // its status lists. After a second call in one test, a line that is found may still be from
    // the first.
    RestoreImpl restore(factory_);
    return restore.PerformRestore(kTid, component, *ctx_);
  }
  const std::vector<std::string>& Done() const { return ctx_->SelfhealStatus.LastActionStatus; }
  const std::vector<std::string>& Errors() const { return ctx_->SelfhealStatus.LastActionStatusError; }

  app::watchdogDepFactories factory_;
  // Created in SetUp; Restore, Done and Errors dereference it without a check, so none of them may
  // be used earlier.
  std::unique_ptr<model::WatchdogExecutionContext> ctx_;
};

// ---- manifest

TEST_F(PackageRestoreTest, TheManifestInTmpComesFirst) {
  Manifest("config");
  EXPECT_EQ(findAgentPackagesJSON().value(), Path("config\\agent_packages.json"));
  Manifest("tmp");
  // The manifest in config is still there at this point, so the answer shows precedence and not
  // merely the one file that exists.
  EXPECT_EQ(findAgentPackagesJSON().value(), Path("tmp\\agent_packages.json"));
  // The folders themselves are removed, not just the manifests, so the lookup has to report
  // missing folders with the same plain message.
  fs::remove_all(NativePath(Path("tmp")));
  fs::remove_all(NativePath(Path("config")));
  EXPECT_EQ(findAgentPackagesJSON().error().Message(), "agent_packages.json not found in tmp or config folders");
}

struct LookupCase {
  const char* name;
  const char* manifest;
  const char* component;
  const char* url;    ///< expected source URL, or empty for a failure
  const char* error;  ///< part of the failure's text
};

class ManifestLookupTest : public PackageRestoreTest, public ::testing::WithParamInterface<LookupCase> {};

// Hands the manifest's path straight to the lookup, so neither the search for the manifest nor any
// download plays a part. A case with a URL must succeed with exactly that URL; for the others the
// failure's text must contain the expected part.
TEST_P(ManifestLookupTest, FindsThePackageOfTheComponent) {
  const LookupCase& c = GetParam();
  Put("config\\agent_packages.json", c.manifest);
  auto found = getSourceURLFromManifest(Path("config\\agent_packages.json"), c.component);
  if (*c.url != '\0') {
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_EQ(found->SourceURL, c.url);
  } else {
    ASSERT_FALSE(found);
    EXPECT_THAT(found.error().Message(), HasSubstr(c.error));
  }
}

// In the first case both names contain -core once case is ignored, so u1 shows that list order
// decides. In the second layout the key tarvex-version-plugin has to match, as the name "vp" could
// not. A manifest without "packages" is read as a second layout with nothing in it, while an empty
// list is a read failure, hence the two different messages.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ManifestLookupTest,
    ::testing::Values(
        LookupCase{"FirstLayoutFirstMatchInListOrder",
                   R"({"packages": [{"name": "x-CORE-1", "sourceUrl": "u1"}, {"name": "y-core-2", "sourceUrl": "u2"}]})",
                   "agentcore", "u1", ""},
        LookupCase{"PluginKeyWithBackslash",
                   R"({"packages": [{"name": "tarvex-asset-plugin", "sourceUrl": "a"}]})", "plugin\\asset", "a", ""},
        LookupCase{"SecondLayoutMatchesByKey",
                   R"({"packages": {"tarvex-version-plugin": {"name": "vp", "sourceUrl": "v"}}, "profiles": {"p": {}}})",
                   "plugin\\version", "v", ""},
        LookupCase{"NoPatternForConfig", R"({"packages": [{"name": "config", "sourceUrl": "c"}]})", "config", "",
                   "no pattern defined for component: config"},
        LookupCase{"NoMatchInFirstLayout", R"({"packages": [{"name": "tarvex-asset-plugin", "sourceUrl": "a"}]})",
                   "agentmanager", "", "package with pattern -agent-manager not found in V1 manifest"},
        LookupCase{"EmptyListIsNotASecondLayout", R"({"packages": []})", "agentcore", "",
                   "failed to read manifest file"},
        LookupCase{"NoPackagesAtAll", R"({"version": "2"})", "agentcore", "",
                   "package with pattern -core not found in V2 manifest"},
        LookupCase{"NotJSON", "<packages/>", "agentcore", "", "failed to read manifest file"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the archive's name and the tmp folder

TEST_F(PackageRestoreTest, ArchiveNamesComeFromTheURLOrThePackage) {
  // The name is everything after the last slash, query included. The %2F stays encoded: decoding
  // it first would add a slash and cut the name down to "b&t=1".
  EXPECT_EQ(ArchiveNameFromURL("https://h/p/core.zip?sig=a%2Fb&t=1"), "core.zip?sig=a%2Fb&t=1");
  EXPECT_EQ(ArchiveNameFromURL("https://h/p/"), "");
  EXPECT_EQ(ArchiveNameFromURL("core.zip"), "core.zip");

  Put("tmp\\pkg.zip", "z");
  // A URL ending in a slash gives no name, so the package's name with .zip added is tried. The
  // same fallback serves the next check, where other.zip is not in tmp yet; once it is there, the
  // name from the URL wins over pkg.zip.
  EXPECT_EQ(checkZipInTmp("https://h/p/", "pkg"), Path("tmp\\pkg.zip"));
  EXPECT_EQ(checkZipInTmp("https://h/p/other.zip", "pkg"), Path("tmp\\pkg.zip"));
  Put("tmp\\other.zip", "z");
  EXPECT_EQ(checkZipInTmp("https://h/p/other.zip", "pkg"), Path("tmp\\other.zip"));
  EXPECT_EQ(checkZipInTmp("https://h/p/nothing.zip", "none"), std::nullopt);
  // A name that would climb out of tmp is never looked for.
  Put("secret.zip", "z");
  // Only forward slashes separate the name, so it comes out as ..\secret.zip, which from tmp leads
  // to the file just written. That file exists, so the empty answer shows that the name itself is
  // refused. The package name "none" keeps the fallback from finding anything.
  EXPECT_EQ(checkZipInTmp("https://h/..\\secret.zip", "none"), std::nullopt);
}

// ---- checksums

TEST_F(PackageRestoreTest, AnArchiveMustMeetEveryChecksumItsPackageLists) {
  const std::string bytes = CorePackage();
  Put("tmp\\a.zip", bytes);
  const std::string md5 = Digest(checksum::MD5(), bytes), sha1 = Digest(checksum::SHA1(), bytes),
                    sha256 = Digest(checksum::SHA256(), bytes);
  struct Case {
    std::vector<model::Checksum> sums;
    bool ok;
  };
  std::string upper = sha256;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The second case passes with a lower-case type and an upper-case digest, so both are compared
  // without regard to case. The third has a correct MD5 beside a wrong SHA256: one match is not
  // enough. An empty type or value fails instead of counting as no checksum. An empty list passes
  // here, because whether a package may go without checksums is decided before this step, as
  // VouchTest shows.
  const Case cases[] = {
      {{}, true},
      {{{"MD5", md5}, {"sha1", sha1}, {"SHA256", upper}}, true},
      {{{"MD5", md5}, {"SHA256", std::string(64, '0')}}, false},
      {{{"CRC32", "1234abcd"}}, false},  // unknown: never a pass
      {{{"MD5", ""}}, false},
      {{{"", md5}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyPackage(Path("tmp\\a.zip"), c.sums).has_value(), c.ok)
        << (c.sums.empty() ? "none" : c.sums.back().Type + " " + c.sums.back().Value);
  }
  // The digest is correct for a.zip, so the failure comes from the file that is not there.
  EXPECT_FALSE(VerifyPackage(Path("tmp\\missing.zip"), {{"MD5", md5}}));
}

// ---- the whole component

TEST_F(PackageRestoreTest, DownloadsVerifiesExtractsAndKeepsTheArchive) {
  const std::string bytes = CorePackage();
  Manifest("config", fmt::Sprintf(R"([{"type": "MD5", "value": "%s"}])", Digest(checksum::MD5(), bytes)));
  Serve(bytes);
  ASSERT_TRUE(Restore()) << ::testing::PrintToString(Done()) << ::testing::PrintToString(Errors());

  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ new core");
  EXPECT_EQ(Read("agentcore\\lib\\helper.dll"), "helper");
  // The archive stays in tmp under the name taken from the URL, which is the name the second
  // restore below looks for.
  EXPECT_EQ(Read("tmp\\tarvex-agent-core-4.2.zip"), bytes);
  EXPECT_THAT(PartialDownloads(), IsEmpty());
  EXPECT_FALSE(Has("tmp\\extract_agentcore"));
  // This has to be an ASSERT, as the next lines index the first request and its options.
  ASSERT_EQ(platform_.http.requests.size(), 1u);
  EXPECT_EQ(platform_.http.requests[0].method, "GET");
  EXPECT_EQ(platform_.http.options[0].timeout, std::chrono::minutes(30));
  EXPECT_TRUE(platform_.http.options[0].validateCertificate);
  EXPECT_THAT(Done(), Contains(fmt::Sprintf("Downloading package from: %s", kURL)));
  EXPECT_THAT(Done(), Contains(fmt::Sprintf("Successfully extracted package to %s", Path("agentcore"))));
  EXPECT_THAT(Done(), Contains("Restoration completed successfully using agent_packages.json approach"));
  EXPECT_THAT(Errors(), IsEmpty());

  // The next restore reuses the archive without asking the server.
  Write("agentcore\\tarvex-agent-core.exe", "broken");
  ASSERT_TRUE(Restore()) << ::testing::PrintToString(Done()) << ::testing::PrintToString(Errors());
  // The count is still one. Reuse depends on the checksum in the manifest, which the kept archive
  // meets; without a checksum the archive would be fetched again, as a later test shows.
  EXPECT_EQ(platform_.http.requests.size(), 1u);
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ new core");
  EXPECT_THAT(Done(), Contains("Using existing zip file from tmp"));
}

TEST_F(PackageRestoreTest, AnArchiveInTmpThatFailsItsChecksumIsFetchedAgain) {
  const std::string bytes = CorePackage();
  Manifest("config", fmt::Sprintf(R"([{"type": "SHA256", "value": "%s"}])", Digest(checksum::SHA256(), bytes)));
  // A cut download of an earlier run, under the final name.
  Put("tmp\\tarvex-agent-core-4.2.zip", bytes.substr(0, bytes.size() / 2));
  Serve(bytes);
  ASSERT_TRUE(Restore()) << ::testing::PrintToString(Done()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(platform_.http.requests.size(), 1u);
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ new core");
  EXPECT_EQ(Read("tmp\\tarvex-agent-core-4.2.zip"), bytes);
  // The rejection stays in the error list although the restore succeeds, so an entry there does
  // not mean that the component was left broken.
  EXPECT_THAT(Errors(), Contains(HasSubstr("Zip file in tmp rejected: checksum mismatch for ")));
}

TEST_F(PackageRestoreTest, ADownloadThatFailsItsChecksumIsNeitherKeptNorExtracted) {
  Manifest("config", R"([{"type": "MD5", "value": "00000000000000000000000000000000"}])");
  Serve(CorePackage("MZ forged"));
  Put("plugin\\watchdog\\backup\\agentcore\\tarvex-agent-core.exe", "MZ saved core");
  // The restore still reports success, because the backup takes over. The failed download shows
  // only in the error list and in which program is installed.
  ASSERT_TRUE(Restore()) << ::testing::PrintToString(Done()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ saved core");  // from the backup
  // Together with the next check this shows that the rejected bytes remain under neither the final
  // nor the temporary name, so a later restore finds nothing of them to reuse.
  EXPECT_FALSE(Has("tmp\\tarvex-agent-core-4.2.zip"));
  EXPECT_THAT(PartialDownloads(), IsEmpty());
  EXPECT_THAT(Errors(), Contains(HasSubstr("Download failed: checksum mismatch for ")));
}

struct FallbackCase {
  const char* name;
  int status;            ///< the server's answer; 0: unreachable
  const char* manifest;  ///< "" none, else the source URL to list
  const char* error;     ///< what the status record says, in part
};

class FallbackTest : public PackageRestoreTest, public ::testing::WithParamInterface<FallbackCase> {};

// Each case breaks the package path at a different point and must end with the saved program
// installed. Restore reports success every time, so the content and the status lines are what tell
// the cases apart.
TEST_P(FallbackTest, EveryFailureOfThePackagePathEndsInTheBackup) {
  const FallbackCase& c = GetParam();
  if (*c.manifest != '\0') Manifest("tmp", "", c.manifest);
  // For status 0 no handler is set, and the fake peer then fails the request.
  if (c.status != 0) Serve(CorePackage(), c.status);
  // The URL's ending picks the one case that needs a file in tmp, since the archive is looked up
  // there by that name. The manifest written above is then replaced by one that lists the file's
  // real MD5, so the failure comes from opening the archive and not from its checksum.
  const bool garbageInTmp = std::string_view(c.manifest).ends_with("broken.zip");
  if (garbageInTmp) {
    // Reused only because it meets the checksum the manifest lists.
    Put("tmp\\broken.zip", "not an archive");
    Manifest("tmp", fmt::Sprintf(R"([{"type": "MD5", "value": "%s"}])", Digest(checksum::MD5(), "not an archive")),
             c.manifest);
  }
  Put("plugin\\watchdog\\backup\\agentcore\\tarvex-agent-core.exe", "MZ saved core");
  ASSERT_TRUE(Restore()) << ::testing::PrintToString(Done()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ saved core");
  // A missing manifest is recorded as an ordinary action, not as an error. The case with an empty
  // error text therefore searches the list of actions, and the others search the errors.
  const auto& all = *c.error == '\0' ? Done() : Errors();
  EXPECT_THAT(all, Contains(HasSubstr(*c.error == '\0' ? "agent_packages.json not found" : c.error)));
  EXPECT_THAT(Done(), Not(Contains("Restoration completed successfully using agent_packages.json approach")));
  EXPECT_FALSE(Has("tmp\\tarvex-agent-core-4.2.zip"));  // nothing new under an archive's name
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(NativePath(Path("tmp")), ec)) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
}

// For 404 and 206 the server still sends the complete package, so the refusal rests on the status
// alone. Serve would answer 404 for the last two URLs, but neither case gets that far: a URL
// ending in a slash gives no file name to write to, and broken.zip is already in tmp.
INSTANTIATE_TEST_SUITE_P(
    Package, FallbackTest,
    ::testing::Values(FallbackCase{"NoManifest", 200, "", ""},
                      FallbackCase{"ServerDown", 0, kURL, "Download failed: failed to download file from "},
                      FallbackCase{"NotFound", 404, kURL, "download failed with status: 404 Not Found"},
                      FallbackCase{"PartialContentIsNotOK", 206, kURL, "download failed with status: 206"},
                      FallbackCase{"URLEndsInASlash", 200, "https://packages.example.invalid/r/",
                                   "Download failed: failed to create destination file: "},
                      FallbackCase{"NotAnArchive", 200, "https://packages.example.invalid/r/broken.zip",
                                   "Extraction failed: failed to open zip file: "}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- what vouches for a package

struct VouchCase {
  const char* name;
  const char* url;
  bool withChecksum;
  bool installed;  ///< else refused before any request, and the backup restores
};

class VouchTest : public PackageRestoreTest, public ::testing::WithParamInterface<VouchCase> {};

// A package is accepted if its manifest lists a checksum or its URL is HTTPS; one of the two is
// enough. If neither holds, the backup must restore the component without a single request being
// made.
TEST_P(VouchTest, OnlyAChecksumOrHTTPSVouchesForAPackage) {
  const VouchCase& c = GetParam();
  const std::string bytes = CorePackage();
  Manifest("config", c.withChecksum ? fmt::Sprintf(R"([{"type": "SHA256", "value": "%s"}])", Digest(checksum::SHA256(), bytes)) : "",
           c.url);
  // Every URL is answered with the right package, so a refused case cannot be explained by a bad
  // answer. The handler refers to the local bytes and is valid only while this test body runs.
  platform_.http.handler = [&](const platform::HttpRequest&) -> Result<platform::HttpResponse> {
    platform::HttpResponse response;
    response.status = 200;
    response.body = bytes;
    return response;
  };
  Put("plugin\\watchdog\\backup\\agentcore\\tarvex-agent-core.exe", "MZ saved core");
  ASSERT_TRUE(Restore()) << ::testing::PrintToString(Done()) << ::testing::PrintToString(Errors());
  if (c.installed) {
    EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ new core");
    EXPECT_THAT(Done(), Contains("Restoration completed successfully using agent_packages.json approach"));
    return;
  }
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ saved core");
  EXPECT_TRUE(platform_.http.requests.empty()) << "nothing is fetched";
  EXPECT_FALSE(Has("tmp\\core.zip"));
  EXPECT_THAT(PartialDownloads(), IsEmpty());
  EXPECT_THAT(Errors(), Contains(fmt::Sprintf("Package refused: package Tarvex-Agent-Core-4.2 is not verified: no checksum "
                                              "and not HTTPS: %s, trying backup restore",
                                              c.url)));
}

INSTANTIATE_TEST_SUITE_P(
    Package, VouchTest,
    ::testing::Values(VouchCase{"PlainHTTPWithoutChecksum", "http://packages.example.invalid/core.zip", false, false},
                      VouchCase{"PlainHTTPInCapitals", "HTTP://packages.example.invalid/core.zip", false, false},
                      VouchCase{"NoSchemeAtAll", "packages.example.invalid/core.zip", false, false},
                      VouchCase{"PlainHTTPWithSHA256", "http://packages.example.invalid/core.zip", true, true},
                      VouchCase{"HTTPSWithoutChecksum", "https://packages.example.invalid/core.zip", false, true}),
    [](const auto& p) { return std::string(p.param.name); });

// HTTPS vouches for the bytes it delivers, not for a file already lying in tmp. With no checksum
// to compare against, the archive there is passed over even though its name fits, and the package
// is requested once.
TEST_F(PackageRestoreTest, AnArchiveInTmpWithoutChecksumIsFetchedAgainOverHTTPS) {
  Manifest("config");
  Put("tmp\\tarvex-agent-core-4.2.zip", CorePackage("MZ planted"));
  Serve(CorePackage());
  ASSERT_TRUE(Restore()) << ::testing::PrintToString(Done()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(platform_.http.requests.size(), 1u);
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ new core");
  EXPECT_THAT(Done(), Not(Contains("Using existing zip file from tmp")));
}

TEST_F(PackageRestoreTest, ARedirectFromHTTPSToHTTPIsRefusedBeforeItIsFollowed) {
  Manifest("config", "", "https://cdn.example.invalid/latest/core.zip");
  Put("plugin\\watchdog\\backup\\agentcore\\tarvex-agent-core.exe", "MZ saved core");
  platform_.http.handler = [&](const platform::HttpRequest& r) -> Result<platform::HttpResponse> {
    platform::HttpResponse response;
    response.status = 302;
    response.headers.push_back({"Location", "http://mirror.example.invalid/core.zip"});
    // The plain HTTP address would deliver a complete package. If the redirect were followed, that
    // would show as a second request and as "MZ forged" in the installed program.
    if (r.url.starts_with("http:")) {
      response.status = 200;
      response.body = CorePackage("MZ forged");
    }
    return response;
  };
  ASSERT_TRUE(Restore()) << ::testing::PrintToString(Done()) << ::testing::PrintToString(Errors());
  ASSERT_EQ(platform_.http.requests.size(), 1u);  // the http URL is never asked
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ saved core");
  EXPECT_THAT(Errors(), Contains(HasSubstr("refused: it leaves HTTPS")));
  EXPECT_THAT(PartialDownloads(), IsEmpty());
}

TEST_F(PackageRestoreTest, ADownloadLargerThanTheBoundIsRefusedBeforeAByteIsWritten) {
  Manifest("config");
  Put("plugin\\watchdog\\backup\\agentcore\\tarvex-agent-core.exe", "MZ saved core");
  platform_.http.handler = [&](const platform::HttpRequest&) -> Result<platform::HttpResponse> {
    platform::HttpResponse response;
    response.status = 200;
    // The header announces one byte more than the bound while the body is an ordinary small
    // package, so the refusal has to rest on the announced length.
    response.headers.push_back({"Content-Length", std::to_string(kMaxExtractedBytes + 1)});
    response.body = CorePackage();
    return response;
  };
  ASSERT_TRUE(Restore()) << ::testing::PrintToString(Done()) << ::testing::PrintToString(Errors());
  // The same limit is also handed to the HTTP layer, and it is the bound used for extracted data.
  EXPECT_EQ(platform_.http.options.at(0).bodyFileLimit, kMaxExtractedBytes);
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ saved core");
  EXPECT_THAT(PartialDownloads(), IsEmpty());
  EXPECT_THAT(Errors(), Contains(HasSubstr("bytes allowed")));
}

TEST_F(PackageRestoreTest, ARedirectIsFollowedToThePackage) {
  Manifest("tmp", "", "https://cdn.example.invalid/latest/core.zip");
  const std::string bytes = CorePackage();
  platform_.http.handler = [&](const platform::HttpRequest& r) -> Result<platform::HttpResponse> {
    platform::HttpResponse response;
    // Both addresses are HTTPS, so this redirect is allowed, unlike the one in the test above that
    // leaves it.
    if (r.url == "https://cdn.example.invalid/latest/core.zip") {
      response.status = 302;
      response.headers.push_back({"Location", kURL});
      return response;
    }
    response.status = 200;
    response.body = bytes;
    return response;
  };
  ASSERT_TRUE(Restore()) << ::testing::PrintToString(Done()) << ::testing::PrintToString(Errors());
  // The archive is named after the URL in the manifest, core.zip, and not after the redirect's
  // target. The next restore looks in tmp by the manifest's URL, so the target's name would not be
  // found.
  EXPECT_EQ(Read("tmp\\core.zip"), bytes);
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ new core");
}

// ---- extraction

TEST_F(PackageRestoreTest, OnlyTheFirstInnerFolderIsCopied) {
  // The archive lists b-second before a-first, yet a-first is taken: the order is by name, not by
  // position in the archive. The file beside the folders and the second folder are both left out.
  Put("tmp\\pkg.zip", BuildZip({FileSpec("b-second/tarvex-agent-core.exe", "second"),
                                FileSpec("a-first/tarvex-agent-core.exe", "first"), FileSpec("top.txt", "top"),
                                FileSpec("a-first/sub/deep.txt", "deep")}));
  ASSERT_TRUE(extractZipToPluginFolder(Path("tmp\\pkg.zip"), "agentcore", *ctx_));
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "first");
  EXPECT_EQ(Read("agentcore\\sub\\deep.txt"), "deep");
  EXPECT_FALSE(Has("agentcore\\top.txt"));
  EXPECT_FALSE(Has("agentcore\\b-second"));
}

struct BadEntryCase {
  const char* name;
  FileSpec bad;
  const char* why;  ///< in the entry's status line
};

class BadEntryTest : public PackageRestoreTest, public ::testing::WithParamInterface<BadEntryCase> {};

// The bad entry stands between two good ones, so the test covers files extracted before it as well
// as those after it. Neither may reach the component, because a partly extracted package would mix
// two builds.
TEST_P(BadEntryTest, OneBadEntryFailsTheWholeExtractionAndNothingIsCopied) {
  const BadEntryCase& c = GetParam();
  const std::string bytes = BuildZip({FileSpec("inner/tarvex-agent-core.exe", "MZ new core"), c.bad,
                                      FileSpec("inner/lib/helper.dll", "helper")});
  Put("tmp\\pkg.zip", bytes);
  auto done = extractZipToPluginFolder(Path("tmp\\pkg.zip"), "agentcore", *ctx_);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error().Message(), HasSubstr("failed to extract " + c.bad.name));
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ old core");
  EXPECT_FALSE(Has("agentcore\\lib"));
  EXPECT_FALSE(Has("tmp\\extract_agentcore")) << "no part of the package is left to be taken";
  EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));
  EXPECT_THAT(Errors(), Contains(AllOf(HasSubstr("Failed to extract file " + c.bad.name + ": "), HasSubstr(c.why))));

  // The whole restore: the package path fails and the backup puts the component back.
  Manifest("config", fmt::Sprintf(R"([{"type": "SHA256", "value": "%s"}])", Digest(checksum::SHA256(), bytes)),
           "https://packages.example.invalid/r/pkg.zip");
  Put("plugin\\watchdog\\backup\\agentcore\\tarvex-agent-core.exe", "MZ saved core");
  ASSERT_TRUE(Restore()) << ::testing::PrintToString(Done()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ saved core");
  EXPECT_FALSE(Has("agentcore\\lib"));
  EXPECT_THAT(Errors(), Contains(HasSubstr("Extraction failed: failed to extract ")));
}

// In the first case the data is intact but the entry claims a false CRC, which a checksum over the
// whole archive cannot reveal. Aux is a device name that Windows reserves in any folder, in any
// case and with any extension, so Aux.txt in a subfolder must be caught as well.
INSTANTIATE_TEST_SUITE_P(
    Package, BadEntryTest,
    ::testing::Values(
        BadEntryCase{"CRCMismatch", FileSpec("inner/agent.dll", "the bytes of a library").ClaimCrc(0x12345678), "checksum error"},
        BadEntryCase{"Climbing", FileSpec("inner/../../../escaped.txt", "escaped"), "leads outside"},
        BadEntryCase{"DeviceName", FileSpec("inner/sub/Aux.txt", "device"), "names a device"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PackageRestoreTest, AnExtractionFolderThatCannotBeRemovedWholeFailsTheExtraction) {
#if !defined(_WIN32)
  GTEST_SKIP() << "a file held open keeps its folder only on Windows";
#else
  Put("tmp\\extract_agentcore\\stale.dll", "from an earlier run");
  // Append mode opens the file without emptying it. The stream has to stay open until the
  // extraction has returned, since the open handle is what keeps the folder from being removed.
  std::ofstream held(NativePath(Path("tmp\\extract_agentcore\\stale.dll")), std::ios::app);  // no delete sharing
  ASSERT_TRUE(held.is_open());
  Put("tmp\\pkg.zip", CorePackage());
  auto done = extractZipToPluginFolder(Path("tmp\\pkg.zip"), "agentcore", *ctx_);
  // Going on over the remains of an earlier run could install stale.dll along with the new
  // package, so a folder that cannot be cleared ends the extraction before anything is copied.
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error().Message(), HasSubstr("failed to remove existing temp extraction folder: "));
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ old core");
#endif
}

TEST_F(PackageRestoreTest, AnArchiveWithoutAFolderIsCopiedAsItIs) {
  Put("tmp\\pkg.zip", BuildZip({FileSpec("tarvex-asset-plugin.exe", "asset"), FileSpec("asset_agent_plugin_cfg.json", "{}")}));
  ASSERT_TRUE(extractZipToPluginFolder(Path("tmp\\pkg.zip"), "plugin\\asset", *ctx_));
  EXPECT_EQ(Read("plugin\\asset\\tarvex-asset-plugin.exe"), "asset");
  EXPECT_EQ(Read("plugin\\asset\\asset_agent_plugin_cfg.json"), "{}");
  // The same archive has just been installed for the asset plugin, so this failure is about the
  // component: config is not one that a package can be extracted to.
  EXPECT_FALSE(extractZipToPluginFolder(Path("tmp\\pkg.zip"), "config", *ctx_));
}

TEST_F(PackageRestoreTest, AnArchiveThatClaimsTooMuchIsRefused) {
  struct Claims {
    std::uint64_t a, b;
  };
  // In the first pair each size alone is below the bound and only the sum goes over it, by one or
  // two bytes. For the other pairs a plain 64-bit sum would come to 0 or 1 and look small, so the
  // total has to be checked without letting it wrap.
  const Claims cases[] = {
      {kMaxExtractedBytes / 2 + 1, kMaxExtractedBytes / 2 + 1},
      // Sums that wrap past the end of 64 bits to 0 and to 1.
      {std::uint64_t{1} << 63, std::uint64_t{1} << 63},
      {~std::uint64_t{0}, 2},
  };
  for (const Claims& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b));
    // Each entry really holds one byte, so the refusal depends on the claimed sizes alone. Zip64
    // is needed because sizes this large do not fit the 32-bit fields of an ordinary entry.
    Put("tmp\\pkg.zip", BuildZip({FileSpec("inner/a.bin", "a").Zip64().ClaimUncompressedSize(c.a),
                                   FileSpec("inner/b.bin", "b").Zip64().ClaimUncompressedSize(c.b)}));
    auto done = extractZipToPluginFolder(Path("tmp\\pkg.zip"), "agentcore", *ctx_);
    ASSERT_FALSE(done);
    // The refusal comes when the archive is opened, before any entry is written.
    EXPECT_THAT(done.error().Message(), HasSubstr("failed to open zip file: "));
    EXPECT_FALSE(Has("agentcore\\a.bin"));
    EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ old core");
  }
}

// ---- the install: whole or not at all

/// Names in the component's folder that an install makes for itself ("~<name>.<random>.new|.old").
std::vector<std::string> Leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Matches any name that starts with a tilde, which is wider than the names an install makes,
    // so a stranger's file such as ~notes.txt is reported too. The folder has to exist, because
    // the iterator throws otherwise.
    if (name.starts_with("~")) found.push_back(name);
  }
  return found;
}

struct StepFailureCase {
  const char* name;
  const char* step;  ///< the step that fails
  int nth;           ///< on the nth file that reaches it
  const char* file;  ///< the file's name in the status line
};

class StepFailureTest : public PackageRestoreTest, public ::testing::WithParamInterface<StepFailureCase> {
 protected:
  void TearDown() override {
    // The hook is global and holds references to locals of the test body. Removing it here rather
    // than at the end of the test also covers an ASSERT that returns early; left in place, it
    // would be called by a later install with those locals gone.
    SetInstallStepHookForTesting(nullptr);
    PackageRestoreTest::TearDown();
  }
};

TEST_P(StepFailureTest, AFailedStepPutsEveryFileBackAndTheBackupTakesOver) {
  const StepFailureCase& c = GetParam();
  // In the order of the install: a.dll, lib\helper.dll (a new folder), the program, z.cfg.
  const std::string bytes =
      BuildZip({FileSpec("inner/tarvex-agent-core.exe", "MZ new core"), FileSpec("inner/a.dll", "new a"),
                FileSpec("inner/lib/helper.dll", "helper"), FileSpec("inner/z.cfg", "new z")});
  // a.dll and z.cfg have older versions to put back, while lib\helper.dll has none. The undo
  // therefore has to restore replaced files and also delete added ones, together with the folder
  // made for them.
  Write("agentcore\\a.dll", "old a");
  Write("agentcore\\z.cfg", "old z");
  int reached = 0;
  std::vector<std::string> seen;
  SetInstallStepHookForTesting([&](std::string_view step, const std::string& target) -> Status {
    seen.push_back(std::string(step) + " " + fs::path(NativePath(target)).filename().string());
    // Only calls for the chosen step are counted, and the test for equality makes the step fail
    // exactly once per count. Later calls succeed, so the hook blocks neither the undo nor the
    // backup restore that follows.
    if (step == c.step && ++reached == c.nth) return Fail("the disk is full");
    return Ok();
  });
  Put("tmp\\pkg.zip", bytes);
  auto done = extractZipToPluginFolder(Path("tmp\\pkg.zip"), "agentcore", *ctx_);
  ASSERT_FALSE(done) << ::testing::PrintToString(seen);
  EXPECT_THAT(done.error().Message(), HasSubstr("failed to copy folder contents: failed to copy file "));
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ old core");
  EXPECT_EQ(Read("agentcore\\a.dll"), "old a");
  EXPECT_EQ(Read("agentcore\\z.cfg"), "old z");
  EXPECT_FALSE(Has("agentcore\\lib")) << "the folder the install made goes with it";
  EXPECT_THAT(Leftovers(dirPath_ / "agentcore"), IsEmpty());
  EXPECT_THAT(Errors(), Contains(AllOf(HasSubstr(std::string("Failed to copy file ") + c.file + ": "),
                                       HasSubstr("the disk is full"))));
  EXPECT_THAT(Done(), Not(Contains(HasSubstr("Successfully extracted package"))));

  // The whole restore: the package path fails and the backup puts the component back.
  Manifest("config", fmt::Sprintf(R"([{"type": "SHA256", "value": "%s"}])", Digest(checksum::SHA256(), bytes)),
           "https://packages.example.invalid/r/pkg.zip");
  Put("plugin\\watchdog\\backup\\agentcore\\tarvex-agent-core.exe", "MZ saved core");
  // The count starts again so that the package install fails at the same file inside the whole
  // restore. Without this the count would already be at nth and the package would go in.
  reached = 0;
  ASSERT_TRUE(Restore()) << ::testing::PrintToString(Done()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ saved core");
  // The backup holds only the program. Files it does not contain stay as the undone install left
  // them, so the restore does not empty the folder first.
  EXPECT_EQ(Read("agentcore\\a.dll"), "old a");
  EXPECT_THAT(Errors(), Contains(HasSubstr("Extraction failed: failed to copy folder contents: ")));
}

// Four files are staged and moved in, in the order a.dll, lib\helper.dll, tarvex-agent-core.exe,
// z.cfg, so the third is the program and the fourth z.cfg. Only files that already exist are set
// aside; helper.dll is new and is not counted, which makes the program the second one there.
INSTANTIATE_TEST_SUITE_P(
    Install, StepFailureTest,
    ::testing::Values(StepFailureCase{"ThirdCopy", "stage", 3, "tarvex-agent-core.exe"},
                      // The first file is in by then: its swap is undone.
                      StepFailureCase{"SecondSetAside", "set aside", 2, "tarvex-agent-core.exe"},
                      StepFailureCase{"ThirdMoveIn", "move in", 3, "tarvex-agent-core.exe"},
                      StepFailureCase{"LastMoveIn", "move in", 4, "z.cfg"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PackageRestoreTest, AWholeInstallReplacesEveryFileAndLeavesNoneOfItsOwnNames) {
  Put("agentcore\\lib\\helper.dll", "old helper");
  // Taking away the write permission makes the file read-only, and Windows refuses to delete such
  // a file. The install has to cope with that when it gets rid of the original.
  fs::permissions(dirPath_ / "agentcore" / "lib" / "helper.dll", fs::perms::owner_write, fs::perm_options::remove);
  // What an install killed half way left, and a file of someone else's that only looks alike.
  Put("agentcore\\~tarvex-agent-core.exe.0123456789abcdef.new.copy.tmp", "cut");
  Put("agentcore\\lib\\~helper.dll.fedcba9876543210.old", "old");
  Put("agentcore\\~notes.txt", "someone's");
  Put("tmp\\pkg.zip", CorePackage());
  ASSERT_TRUE(extractZipToPluginFolder(Path("tmp\\pkg.zip"), "agentcore", *ctx_)) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ new core");
  EXPECT_EQ(Read("agentcore\\lib\\helper.dll"), "helper") << "a read-only old file is replaced too";
  // The cut copy and the old helper carry a random part of 16 hex digits and are removed as
  // remains of an install. ~notes.txt has no such part and must survive. The .old file may go
  // because its target is present; with the target missing it would be the only copy.
  EXPECT_THAT(Leftovers(dirPath_ / "agentcore"), ::testing::ElementsAre("~notes.txt"));
  EXPECT_THAT(Done(), Contains(HasSubstr("Successfully extracted package to ")));
}

TEST_F(PackageRestoreTest, AFileThatCannotBeMovedAsideFailsTheInstallWhole) {
#if !defined(_WIN32)
  GTEST_SKIP() << "only Windows keeps a file held open from being renamed";
#else
  Put("agentcore\\lib\\helper.dll", "old helper");
  // Windows does not rename a file that is open without delete sharing, so setting the old helper
  // aside fails.
  std::ofstream held(NativePath(Path("agentcore\\lib\\helper.dll")), std::ios::app);  // no delete sharing
  ASSERT_TRUE(held.is_open());
  Put("tmp\\pkg.zip", CorePackage());
  auto done = extractZipToPluginFolder(Path("tmp\\pkg.zip"), "agentcore", *ctx_);
  ASSERT_FALSE(done);
  // Released only after the install has failed; closing it earlier would let the rename through.
  held.close();
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ old core");
  EXPECT_EQ(Read("agentcore\\lib\\helper.dll"), "old helper");
  EXPECT_THAT(Leftovers(dirPath_ / "agentcore"), IsEmpty());
  EXPECT_THAT(Errors(), Contains(HasSubstr("Failed to copy file lib\\helper.dll: ")));
#endif
}

TEST_F(PackageRestoreTest, LinksInTheDestinationAreReplacedNotWrittenThrough) {
#if defined(_WIN32)
  // Wine creates no reparse points (mklink makes nothing, and a Linux link is seen through as a
  // plain folder), so the rule is shown on the host build with real symbolic links.
  GTEST_SKIP() << "no links can be made under Wine";
#else
  // Lies outside the component's folder, so anything that appears or changes in it was written
  // through a link.
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "victim.exe") << "victim";
  fs::create_directory_symlink(outside / "folder", dirPath_ / "agentcore" / "lib");
  // The program written in SetUp has to go first, because a link cannot be created under a name
  // already taken.
  fs::remove(dirPath_ / "agentcore" / "tarvex-agent-core.exe");
  fs::create_symlink(outside / "victim.exe", dirPath_ / "agentcore" / "tarvex-agent-core.exe");
  Put("tmp\\pkg.zip", CorePackage());

  ASSERT_TRUE(extractZipToPluginFolder(Path("tmp\\pkg.zip"), "agentcore", *ctx_));
  EXPECT_FALSE(fs::is_symlink(dirPath_ / "agentcore" / "lib"));
  EXPECT_FALSE(fs::is_symlink(dirPath_ / "agentcore" / "tarvex-agent-core.exe"));
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "MZ new core");
  EXPECT_EQ(Read("agentcore\\lib\\helper.dll"), "helper");
  std::ifstream victim(outside / "victim.exe");
  // Writing through the link would have left "MZ new core" in this file. The empty folder checked
  // next shows the same for helper.dll and the linked lib folder.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "victim");
  EXPECT_TRUE(fs::is_empty(outside / "folder"));

  // The component folder itself as a link: replaced by a real folder.
  fs::remove_all(dirPath_ / "agentcore");
  fs::create_directory_symlink(outside / "folder", dirPath_ / "agentcore");
  // The same archive is used a second time, which works because extraction leaves it in tmp.
  ASSERT_TRUE(extractZipToPluginFolder(Path("tmp\\pkg.zip"), "agentcore", *ctx_));
  EXPECT_FALSE(fs::is_symlink(dirPath_ / "agentcore"));
  EXPECT_TRUE(fs::is_empty(outside / "folder"));

  // A link among the folders leading to the component (the administrator's "plugin" elsewhere)
  // stays, with what it holds; only the component's own folder is written.
  fs::rename(dirPath_ / "plugin", outside / "plugins");
  fs::create_directories(outside / "plugins" / "version");
  std::ofstream(outside / "plugins" / "version" / "keep.txt") << "kept";
  // From here on the link lies above the component's folder, where the opposite rule holds: it is
  // followed and kept. Replacing it with a real folder would cut off the other plugins stored
  // behind it, for which keep.txt stands in.
  fs::create_directory_symlink(outside / "plugins", dirPath_ / "plugin");
  Put("tmp\\asset.zip", BuildZip({FileSpec("tarvex-asset-plugin.exe", "asset")}));
  ASSERT_TRUE(extractZipToPluginFolder(Path("tmp\\asset.zip"), "plugin\\asset", *ctx_));
  EXPECT_TRUE(fs::is_symlink(dirPath_ / "plugin"));
  EXPECT_TRUE(fs::exists(outside / "plugins" / "version" / "keep.txt"));
  // Read through the link that was kept, so the file itself lies in the plugins folder outside.
  EXPECT_EQ(Read("plugin\\asset\\tarvex-asset-plugin.exe"), "asset");
#endif
}

}  // namespace
}  // namespace wd::services::restore
