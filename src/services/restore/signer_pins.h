// Signer pinning: a repair never puts in an executable signed by someone else than the one it
// replaces. A checksum proves that a package is the one the manifest names, not that the manifest
// is right; the signer of the copy already on the endpoint says whose code runs there, and the
// repair keeps it so.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/execution_context.h"
#include "platform/code_signature.h"

namespace wd::services::restore {

/// Whether the rule looks at the file: executables and DLLs (".exe", ".dll", any case).
bool IsPinnedKind(std::string_view path);

/// The signer a file must keep. Without a subject there is no pin, and `why` says why not.
struct SignerPin {
  std::string subject;
  std::string from;  ///< the copy looked at (installed or backup); empty when neither exists
  std::string why;
};

/// The pin for a file about to be written: the signer of the installed copy when it carries a
/// valid signature; when the installed copy is missing, the same of the backup copy; when both are
/// missing, none. Fails when a copy exists whose signature cannot be read at all, since then
/// nothing can be said about whose code it is.
Result<SignerPin> PinFor(std::string_view installed, std::string_view backup);

/// Nothing when `found` is a valid signature of exactly the pinned subject (case-sensitive);
/// otherwise what was found instead, in words.
std::optional<std::string> Mismatch(const SignerPin& pin, const Result<platform::CodeSignature>& found);

/// The rule over one repair: looks up each file's pin and checks the new file against it, and
/// notes once per component that a component has files without a pin.
class SignerPins {
 public:
  /// Whether `candidate` may be written at `target`, a path under the Korvalis directory (its
  /// backup copy lies at the same place under the backup root). Files of other kinds always may.
  /// A refusal is logged and recorded in the status record's errors, naming the file, the pin and
  /// what was found, and is returned.
  Status Check(std::string_view component, std::string_view candidate, std::string_view target,
               model::WatchdogExecutionContext& ctx);

 private:
  std::set<std::string, std::less<>> notedUnpinned_;
};

}  // namespace wd::services::restore
