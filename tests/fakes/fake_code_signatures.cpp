// Fake code signatures.
#include "fakes/fake_code_signatures.h"

#include <filesystem>
#include <system_error>

#include "base/paths.h"

namespace wd::fakes {

using platform::CodeSignature;

// Answers a path from the table first and then from the disk, where a file without a row reads as
// a default CodeSignature and a missing one fails with code 2. The open-file form goes through the
// path form, so its path lands in both `asked` and `throughHandle`. Setting a row again replaces
// it.
Result<CodeSignature> FakeCodeSignatures::Read(std::string_view path) {
  asked.emplace_back(path);
  if (auto row = table.find(std::string(path)); row != table.end()) return row->second;
  std::error_code ec;
  if (std::filesystem::exists(NativePath(path), ec)) return CodeSignature{};
  return Fail("read the signature of " + std::string(path) + ": The system cannot find the file specified.", 2);
}

Result<CodeSignature> FakeCodeSignatures::Read(const platform::OpenedFile& file) {
  throughHandle.push_back(file.Path());
  auto answer = Read(file.Path());
  // The answer is already held, so a hook that changes the file or its row affects only later
  // reads.
  if (afterRead) afterRead(file.Path());
  return answer;
}

namespace {

std::string SubjectOf(const std::string& signer, std::string subject) {
  return subject.empty() && !signer.empty() ? "CN=" + signer : subject;
}

}  // namespace

void FakeCodeSignatures::Signed(const std::string& path, std::string signer, std::string subject) {
  // Built before `signer` is moved into the row, since the default subject is made from it.
  subject = SubjectOf(signer, std::move(subject));
  table.insert_or_assign(path, CodeSignature{CodeSignature::State::kValid, std::move(signer), "", std::move(subject)});
}

void FakeCodeSignatures::Unsigned(const std::string& path) { table.insert_or_assign(path, CodeSignature{}); }

void FakeCodeSignatures::BadDigest(const std::string& path, std::string signer) {
  std::string subject = SubjectOf(signer, "");
  table.insert_or_assign(path, CodeSignature{CodeSignature::State::kInvalid, std::move(signer),
                                             "the file's digest does not match its signature (0x80096010)",
                                             std::move(subject)});
}

}  // namespace wd::fakes
