// The code signature backend against files signed at build time (signed_fixtures): WinVerifyTrust's
// verdict, the leaf signer's name and subject, by path and through a file held open.
//
// Wine's WinVerifyTrust checks the digest and names the signer but does not insist on a trusted
// root: the test publishers' self-signed certificates verify there, where Windows would answer
// CERT_E_UNTRUSTEDROOT (and the backend would say kInvalid). No case here depends on root trust.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "services/restore/signer_pins.h"

namespace wd {
namespace {

using platform::CodeSignature;

/// A signed fixture's Windows path. The build folder is a Linux path, which Wine shows as drive Z:.
std::string SignedFixture(std::string_view name) {
  std::string path = std::string("Z:") + WD_SIGNED_FIXTURE_DIR + "/" + std::string(name);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

TEST(Win32CodeSignatures, GivesTheVerdictAndTheLeafSignersNameAndWholeSubject) {
  struct Case {
    const char* file;
    CodeSignature::State state;
    const char* signer;
    const char* subject;
    const char* reason;  ///< part of it
  };
  const Case cases[] = {
      {"signed_publisher.exe", CodeSignature::State::kValid, "Korvalis Test Publisher",
       "CN=Korvalis Test Publisher, O=Korvalis tests", ""},
      {"signed_other.exe", CodeSignature::State::kValid, "Other Test Publisher",
       "CN=Other Test Publisher, O=Korvalis tests", ""},
      // The same common name in another organisation: only the subject tells them apart.
      {"signed_lookalike.exe", CodeSignature::State::kValid, "Korvalis Test Publisher",
       "CN=Korvalis Test Publisher, O=Lookalike tests", ""},
      {"unsigned.exe", CodeSignature::State::kUnsigned, "", "", ""},
      {"changed_publisher.exe", CodeSignature::State::kInvalid, "", "",
       "the file's digest does not match its signature (0x80096010)"},
      // Not a program at all: nothing that could carry a signature.
      {"publisher.crt", CodeSignature::State::kUnsigned, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto signature = platform::NativeCodeSignatures().Read(SignedFixture(c.file));
    ASSERT_TRUE(signature) << signature.error().Message();
    EXPECT_EQ(signature->state, c.state);
    if (c.state == CodeSignature::State::kValid) {
      EXPECT_EQ(signature->signer, c.signer);
      EXPECT_EQ(signature->subject, c.subject);
    }
    EXPECT_NE(signature->reason.find(c.reason), std::string::npos) << signature->reason;

    // Through the file held open, the same verdict: what is checked there is what gets copied.
    auto opened = platform::OpenedFile::Open(SignedFixture(c.file));
    ASSERT_TRUE(opened) << opened.error().Message();
    auto through = platform::NativeCodeSignatures().Read(*opened);
    ASSERT_TRUE(through) << through.error().Message();
    EXPECT_EQ(through->state, signature->state);
    EXPECT_EQ(through->signer, signature->signer);
    EXPECT_EQ(through->subject, signature->subject);
    EXPECT_EQ(through->reason, signature->reason);
  }
}

// A signed copy cut short (a damaged installed program) never verifies. The system may find no
// signature to read in it at all (Wine does), so the rule also reads the header, which still names
// the signature the file had: either way the copy counts as signed and not verifying.
TEST(Win32CodeSignatures, ACopyCutShortIsSignedAndDoesNotVerify) {
  const std::string cut = SignedFixture("cut_publisher.exe");
  auto signature = platform::NativeCodeSignatures().Read(cut);
  ASSERT_TRUE(signature) << signature.error().Message();
  auto named = services::restore::NamesCertificateTable(services::restore::ReaderOf(cut));
  ASSERT_TRUE(named) << named.error().Message();
  EXPECT_TRUE(*named);
  EXPECT_NE(signature->state, CodeSignature::State::kValid);
  // The whole file's header names its certificate table too; the unsigned program's does not.
  for (const auto& [file, expected] : {std::pair{"signed_publisher.exe", true}, std::pair{"unsigned.exe", false}}) {
    auto whole = services::restore::NamesCertificateTable(services::restore::ReaderOf(SignedFixture(file)));
    ASSERT_TRUE(whole) << file;
    EXPECT_EQ(*whole, expected) << file;
  }
}

TEST(Win32CodeSignatures, AMissingFileIsAnErrorNotAVerdict) {
  auto signature = platform::NativeCodeSignatures().Read(SignedFixture("no-such-file.exe"));
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error().Code(), 2);
  EXPECT_NE(signature.error().Message().find("no-such-file.exe"), std::string::npos);
}

}  // namespace
}  // namespace wd
