// Code signature facility: what a file's Authenticode signature says, as the system judges it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/opened_file.h"

namespace wd::platform {

/// A file's signature as the system found it.
struct CodeSignature {
  enum class State {
    kUnsigned,  ///< no signature at all (or a file kind that cannot carry one)
    kInvalid,   ///< a signature that does not verify: changed bytes, a distrusted, expired or broken
                ///< chain, a malformed signature
    kValid,     ///< a signature that verifies
  };
  State state = State::kUnsigned;
  /// The leaf signer's simple display name (its common name, as the system shows it); only for
  /// kValid, and for kInvalid when the system still named the signer.
  std::string signer;
  /// For kInvalid: what the system said, in words, with its code.
  std::string reason;
  /// The leaf signer's whole subject distinguished name as the system renders it, every RDN in
  /// order, most specific first ("CN=..., O=..., C=..."); present where `signer` is. Two
  /// certificates with the same simple name differ here.
  std::string subject;
};

class CodeSignatures {
 public:
  virtual ~CodeSignatures() = default;
  /// Verifies the file's Authenticode signature without any user interface and without a
  /// revocation check (an endpoint may be offline). An unsigned file and a signature that does
  /// not verify are answers, not errors; an error means the file could not be judged at all (it
  /// is missing or cannot be read, or this build has no Authenticode). "Unsigned" is said only
  /// where the system says there is no signature; whatever else it says is kInvalid or an error.
  virtual Result<CodeSignature> Read(std::string_view path) = 0;
  /// The same through a file held open, so that the bytes judged are the bytes of that open file
  /// (which nobody can change while it is held).
  virtual Result<CodeSignature> Read(const OpenedFile& file) = 0;
};

}  // namespace wd::platform
