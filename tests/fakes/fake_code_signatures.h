// Fake code signatures: answers from a table keyed by path, as WinVerifyTrust would for those files.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/code_signature.h"

namespace wd::fakes {

/// A file named in the table gets its row's answer. Any other file is unsigned when it exists and
/// cannot be judged (code 2, as Windows says for a missing file) when it does not. Every path asked
/// about is recorded in order.
class FakeCodeSignatures final : public platform::CodeSignatures {
 public:
  Result<platform::CodeSignature> Read(std::string_view path) override;
  /// As for its path; `throughHandle` records it, and `afterRead` runs once it was judged.
  Result<platform::CodeSignature> Read(const platform::OpenedFile& file) override;

  /// Table rows for the common answers. A signer's subject is "CN=<signer>" unless given.
  void Signed(const std::string& path, std::string signer, std::string subject = "");
  void Unsigned(const std::string& path);
  void BadDigest(const std::string& path, std::string signer = "");

  std::map<std::string, Result<platform::CodeSignature>> table;
  std::vector<std::string> asked;
  /// The paths asked about through an open file, in order.
  std::vector<std::string> throughHandle;
  /// Runs after each answer given through an open file (to change the file on disk, say).
  std::function<void(const std::string& path)> afterRead;
};

}  // namespace wd::fakes
