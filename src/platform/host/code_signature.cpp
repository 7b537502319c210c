// The host build's code signatures: it has no Authenticode, and says so whenever it is asked.
#include <string>

#include "platform/platform.h"

namespace wd::platform {
namespace {

class NoSignatures final : public CodeSignatures {
 public:
  Result<CodeSignature> Read(std::string_view path) override {
    return Fail("cannot read the signature of " + std::string(path) +
                ": this build has no Authenticode (code signatures are read on Windows only)");
  }
  Result<CodeSignature> Read(const OpenedFile& file) override { return Read(file.Path()); }
};

}  // namespace

CodeSignatures& NativeCodeSignatures() {
  static NoSignatures signatures;
  return signatures;
}

}  // namespace wd::platform
