// Code signature facility: what a file's Authenticode signature says, as the system judges it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace wd::platform {

/// A file's signature as the system found it.
struct CodeSignature {
  enum class State {
    kUnsigned,  ///< no signature at all (or a file kind that cannot carry one)
    kInvalid,   ///< a signature that does not verify: changed bytes, a distrusted or broken chain
    kValid,     ///< a signature that verifies
  };
  State state = State::kUnsigned;
  /// The leaf signer's simple display name (its common name, as the system shows it); only for
  /// kValid, and for kInvalid when the system still named the signer.
  std::string signer;
  /// For kInvalid: what the system said, in words, with its code.
  std::string reason;
};

class CodeSignatures {
 public:
  virtual ~CodeSignatures() = default;
  /// Verifies the file's Authenticode signature without any user interface and without a
  /// revocation check (an endpoint may be offline). An unsigned file and a signature that does
  /// not verify are answers, not errors; an error means the file could not be judged at all (it
  /// is missing or cannot be read, or this build has no Authenticode).
  virtual Result<CodeSignature> Read(std::string_view path) = 0;
};

}  // namespace wd::platform
