// Signer pinning: the pin of a file, the check of its replacement, and the rule over a repair.
#include "services/restore/signer_pins.h"

#include "base/text.h"
#include "platform/platform.h"
#include "services/backup/backup.h"
#include "utils/files.h"
#include "utils/run.h"

namespace wd::services::restore {

using platform::CodeSignature;
using utils::LogAndDisplay;
using utils::Timestamp;

bool IsPinnedKind(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string_view extension = path.substr(path.size() - 4);
  return EqualFoldASCII(extension, ".exe") || EqualFoldASCII(extension, ".dll");
}

Result<SignerPin> PinFor(std::string_view installed, std::string_view backup) {
  std::string_view copy;
  std::string_view which;
  if (utils::PathExists(installed)) {
    copy = installed;
    which = "the installed copy";
  } else if (utils::PathExists(backup)) {
    copy = backup;
    which = "the backup copy";
  } else {
    return SignerPin{"", "", "no installed or backup copy"};
  }
  auto signature = platform::Current().signatures->Read(copy);
  if (!signature) {
    return Fail(Error("cannot read the signature of " + std::string(which) + ": " + signature.error().Message(),
                      signature.error()));
  }
  SignerPin pin{"", std::string(copy), ""};
  switch (signature->state) {
    case CodeSignature::State::kValid:
      pin.subject = signature->signer;
      break;
    case CodeSignature::State::kUnsigned:
      pin.why = std::string(which) + " has no signature";
      break;
    case CodeSignature::State::kInvalid:
      pin.why = std::string(which) + "'s signature does not verify: " + signature->reason;
      break;
  }
  return pin;
}

std::optional<std::string> Mismatch(const SignerPin& pin, const Result<CodeSignature>& found) {
  if (!found) return "a file whose signature cannot be read (" + found.error().Message() + ")";
  switch (found->state) {
    case CodeSignature::State::kValid:
      if (found->signer == pin.subject) return std::nullopt;
      return "signer \"" + found->signer + "\"";
    case CodeSignature::State::kUnsigned:
      return std::string("no signature");
    case CodeSignature::State::kInvalid:
      return "a signature that does not verify (" + found->reason + ")" +
             (found->signer.empty() ? std::string() : " by \"" + found->signer + "\"");
  }
  return std::string("an unknown verdict");
}

Status SignerPins::Check(std::string_view component, std::string_view candidate, std::string_view target,
                         model::WatchdogExecutionContext& ctx) {
  if (!IsPinnedKind(target)) return Ok();
  auto refuse = [&](const std::string& text) {
    LogAndDisplay(Timestamp(), text);
    ctx.SelfhealStatus.LastActionStatusError.push_back(text);
    return Fail(text);
  };
  std::string remainder;
  (void)backup::SplitFullPath(target, utils::Run().korvalisDirectory, &remainder);
  const std::string backupCopy = backup::BackupRoot() + remainder;

  auto pin = PinFor(target, backupCopy);
  if (!pin) {
    return refuse("Signer check refused " + std::string(target) + ": no signer to compare with, " +
                  pin.error().Message());
  }
  if (pin->subject.empty()) {
    if (notedUnpinned_.insert(std::string(component)).second) {
      LogAndDisplay(Timestamp(), "Signer check for " + std::string(component) + ": not signed: no signer to keep (" +
                                     std::string(target) + ": " + pin->why + ")");
    }
    return Ok();
  }
  if (auto found = Mismatch(*pin, platform::Current().signatures->Read(candidate))) {
    return refuse("Signer check refused " + std::string(target) + ": pinned signer \"" + pin->subject + "\" (from " +
                  pin->from + "), found " + *found + " in " + std::string(candidate));
  }
  LogAndDisplay(Timestamp(), "Signer check passed for " + std::string(target) + ": signed by \"" + pin->subject +
                                 "\" as before");
  return Ok();
}

}  // namespace wd::services::restore
