// Signer pinning: a repair never puts in a program signed by someone else than the one it
// replaces. A checksum proves that a package is the one the manifest names, not that the manifest
// is right; the signer of the copies already on the endpoint says whose code runs there, and the
// repair keeps it so. Every doubt ends in a refusal, and the backup restore (itself checked)
// takes over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/execution_context.h"
#include "platform/code_signature.h"
#include "services/restore/pin_record.h"
#include "utils/versioninfo.h"

namespace wd::services::restore {

/// Reads up to `count` bytes at `offset` of one file; fewer where it ends.
using ReadAtFunction = std::function<Result<std::string>(std::uint64_t offset, std::size_t count)>;
/// The reader of the file at `path`, opened for each read.
ReadAtFunction ReaderOf(std::string_view path);
/// Whether the bytes start a PE image: "MZ", and "PE\0\0" at the offset the DOS header names
/// (e_lfanew). Reads the 64 bytes of the DOS header and 4 more, whatever the file's size. Such a
/// file is pinned whatever its name; any other file is data.
Result<bool> IsPortableExecutable(const ReadAtFunction& read);

/// Whether a PE image's header names a certificate table (its security data directory is not
/// empty), as a signed file's does. A copy cut short keeps that header but loses the signature at
/// its end, and the system may then find no signature to read: the header still says the file
/// was signed. False for a file that is not a PE image or whose optional header is cut.
Result<bool> NamesCertificateTable(const ReadAtFunction& read);

/// One copy a pin may come from.
struct PinSource {
  std::string path;
  std::string which;  ///< in words: "the installed copy"
  /// A copy of the file itself (not of the component's program): only it sets a version floor.
  bool own = true;
};

/// The signer a file must keep. Without a subject there is no pin, and `why` says why not.
struct SignerPin {
  std::string signer;   ///< the simple name, for people
  std::string subject;  ///< the full subject, which is what is compared
  std::string from;     ///< the copy it came from
  /// The file version of that copy when it is the file's own, or the recorded one: nothing older
  /// may replace it.
  std::optional<utils::FileVersion> floor;
  std::string why;
  /// Why the floor could not be read (the copy's version failed to read): a refusal.
  std::string floorError{};
};

/// The pin from today's copies: the signer of the first existing source whose signature
/// verifies. Fails, refusing the file, when a source cannot be judged (its signature or the file
/// cannot be read) before one verifies, and when no source verifies but one carries a signature
/// ("copies are signed but none verifies"). No pin only when no source exists or none carries any
/// signature; a source that is no readable PE image is named as damaged then, never as unsigned.
Result<SignerPin> PinFor(std::span<const PinSource> sources);

/// The component's own program, under the Korvalis directory ("\agentcore\tarvex-agent-core.exe"),
/// whose signer pins the component's new files; empty for a component without one.
std::string MainProgramOf(std::string_view component);

/// Nothing when `found` is a valid signature of exactly the pinned subject (byte for byte);
/// otherwise what was found instead, in words.
std::optional<std::string> Mismatch(const SignerPin& pin, const Result<platform::CodeSignature>& found);

/// The rule over one repair: looks up each file's pin and checks the new file against it, and
/// notes once per component that a component has no pin. The pin comes from the signer record
/// of healthy runs when it knows the file; otherwise from today's copies (installed, backup, the
/// component's program), never from the candidate itself.
class SignerPins {
 public:
  /// Whether `candidate` may be written at `target`, a path under the Korvalis directory (its
  /// backup copy lies at the same place under the backup root). A file that is not a PE image
  /// always may. A refusal is logged and recorded in the status record's errors, naming the file,
  /// the pin and what was found, and is returned.
  Status Check(std::string_view component, std::string_view candidate, std::string_view target,
               model::WatchdogExecutionContext& ctx);
  /// The same for a candidate held open: its bytes are read and its signature verified through
  /// that open file, which nobody can change while it is held, so the caller copies what was
  /// checked by copying from it.
  Status Check(std::string_view component, const platform::OpenedFile& candidate, std::string_view target,
               model::WatchdogExecutionContext& ctx);

 private:
  using ReadSignature = std::function<Result<platform::CodeSignature>()>;
  Status CheckFile(std::string_view component, std::string_view candidate, const ReadAtFunction& read,
                   const ReadSignature& signature, std::string_view target, model::WatchdogExecutionContext& ctx);

  /// The pin the record gives the file at `target`: nothing when there is no record or it does
  /// not know the file as a PE image; an error when the record cannot be read.
  Result<std::optional<SignerPin>> RecordedPin(std::string_view target);

  std::set<std::string, std::less<>> notedUnpinned_;
  bool notedUnreadableRecord_ = false;
  std::optional<Result<std::optional<SignerRecord>>> record_;  // read on first use
};

}  // namespace wd::services::restore
