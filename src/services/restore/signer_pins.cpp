// Signer pinning: the pin of a file, the check of its replacement, and the rule over a repair.
#include "services/restore/signer_pins.h"

#include <array>

#include "base/files.h"
#include "base/text.h"
#include "model/agent.h"
#include "platform/platform.h"
#include "services/backup/backup.h"
#include "services/restore/package_restore.h"
#include "utils/files.h"
#include "utils/run.h"

namespace wd::services::restore {

using platform::CodeSignature;
using utils::LogAndDisplay;
using utils::Timestamp;

namespace {

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kNewHeaderOffsetAt = 0x3C;  // e_lfanew

/// The signer as people and the rule see it: "Name" [CN=Name, O=...].
std::string Named(std::string_view signer, std::string_view subject) {
  return "\"" + std::string(signer) + "\" [" + std::string(subject) + "]";
}

}  // namespace

Result<bool> IsPortableExecutable(const ReadAtFunction& read) {
  auto dos = read(0, kDosHeaderSize);
  if (!dos) return Fail(dos.error());
  if (dos->size() < kDosHeaderSize || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return false;
  std::uint32_t offset = 0;
  for (std::size_t i = 4; i-- > 0;) offset = offset << 8 | static_cast<unsigned char>((*dos)[kNewHeaderOffsetAt + i]);
  auto signature = read(offset, 4);
  if (!signature) return Fail(signature.error());
  return *signature == std::string_view("PE\0\0", 4);
}

Result<SignerPin> PinFor(std::span<const PinSource> sources) {
  std::string broken;  // the sources that carry a signature that does not verify
  for (const PinSource& source : sources) {
    if (!utils::PathExists(source.path)) continue;
    auto signature = platform::Current().signatures->Read(source.path);
    if (!signature) {
      return Fail(Error("cannot read the signature of " + source.which + ": " + signature.error().Message(),
                        signature.error()));
    }
    switch (signature->state) {
      case CodeSignature::State::kValid: {
        SignerPin pin{signature->signer, signature->subject, source.path, std::nullopt, ""};
        if (source.own) pin.floor = utils::GetFileVersion(source.path);
        return pin;
      }
      case CodeSignature::State::kInvalid:
        broken += (broken.empty() ? "" : "; ") + source.which + ": " + signature->reason;
        break;
      case CodeSignature::State::kUnsigned:
        break;
    }
  }
  if (!broken.empty()) return Fail("copies are signed but none verifies (" + broken + ")");
  return SignerPin{"", "", "", std::nullopt, "no copy of the file or of the component's program carries a signature"};
}

std::string MainProgramOf(std::string_view component) {
  static constexpr std::array kPrograms{model::agent::kCoreExe, model::agent::kManagerExe,
                                        model::agent::kInstallationManagerExe, model::agent::kAssetPluginExe,
                                        model::agent::kVersionPluginExe};
  const std::string folder = ExtractionDestination(component);
  if (folder.empty()) return {};
  for (std::string_view program : kPrograms) {
    if (program.size() > folder.size() && program.starts_with(folder) && program[folder.size()] == '\\' &&
        program.find('\\', folder.size() + 1) == std::string_view::npos) {
      return std::string(program);
    }
  }
  return {};
}

std::optional<std::string> Mismatch(const SignerPin& pin, const Result<CodeSignature>& found) {
  if (!found) return "a file whose signature cannot be read (" + found.error().Message() + ")";
  switch (found->state) {
    case CodeSignature::State::kValid:
      if (found->subject == pin.subject) return std::nullopt;
      return "signer " + Named(found->signer, found->subject);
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
  return CheckFile(
      component, candidate,
      [candidate](std::uint64_t offset, std::size_t count) { return files::ReadAt(candidate, offset, count); },
      [candidate] { return platform::Current().signatures->Read(candidate); }, target, ctx);
}

Status SignerPins::Check(std::string_view component, const platform::OpenedFile& candidate, std::string_view target,
                         model::WatchdogExecutionContext& ctx) {
  return CheckFile(
      component, candidate.Path(),
      [&candidate](std::uint64_t offset, std::size_t count) { return candidate.ReadAt(offset, count); },
      [&candidate] { return platform::Current().signatures->Read(candidate); }, target, ctx);
}

Status SignerPins::CheckFile(std::string_view component, std::string_view candidate, const ReadAtFunction& read,
                             const ReadSignature& signature, std::string_view target,
                             model::WatchdogExecutionContext& ctx) {
  auto refuse = [&](const std::string& why) {
    const std::string text = "Signer check refused " + std::string(target) + ": " + why;
    LogAndDisplay(Timestamp(), text);
    ctx.SelfhealStatus.LastActionStatusError.push_back(text);
    return Fail(text);
  };
  auto executable = IsPortableExecutable(read);
  if (!executable) return refuse("cannot read " + std::string(candidate) + ": " + executable.error().Message());
  if (!*executable) return Ok();

  const std::string& dir = utils::Run().korvalisDirectory;
  std::string remainder;
  (void)backup::SplitFullPath(target, dir, &remainder);
  std::vector<PinSource> sources{{std::string(target), "the installed copy", true},
                                 {backup::BackupRoot() + remainder, "the backup copy", true}};
  if (const std::string program = MainProgramOf(component); !program.empty() && !EqualFoldASCII(program, remainder)) {
    sources.push_back({dir + program, "the installed program of the component", false});
    sources.push_back({backup::BackupRoot() + program, "the backup program of the component", false});
  }
  auto pin = PinFor(sources);
  if (!pin) return refuse("no signer to compare with, " + pin.error().Message());
  if (pin->subject.empty()) {
    if (notedUnpinned_.insert(std::string(component)).second) {
      LogAndDisplay(Timestamp(), "Signer check for " + std::string(component) + ": not signed: no signer to keep (" +
                                     std::string(target) + ": " + pin->why + ")");
    }
    return Ok();
  }
  const std::string pinned = "pinned signer " + Named(pin->signer, pin->subject) + " (from " + pin->from + "), found ";
  if (auto found = Mismatch(*pin, signature())) {
    return refuse(pinned + *found + " in " + std::string(candidate));
  }
  if (pin->floor) {
    // By its path: a candidate held open cannot change while it is held.
    const std::optional<utils::FileVersion> version = utils::GetFileVersion(candidate);
    if (!version || *version < *pin->floor) {
      return refuse(pinned + "a file older than the copy it replaces (" +
                    (version ? version->Text() : std::string("no version")) + " < " + pin->floor->Text() + ") in " +
                    std::string(candidate));
    }
  }
  LogAndDisplay(Timestamp(), "Signer check passed for " + std::string(target) + ": signed by " +
                                 Named(pin->signer, pin->subject) + " as before");
  return Ok();
}

}  // namespace wd::services::restore
