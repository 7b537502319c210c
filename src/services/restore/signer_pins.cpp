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

// A file shorter than this cannot hold a DOS header and is treated as data, not as an error.
constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kNewHeaderOffsetAt = 0x3C;  // e_lfanew
// After "PE\0\0": the file header (20 bytes, the optional header's size at 16), then the optional
// header, whose data directories start at 96 (PE32) or 112 (PE32+), each 8 bytes; the certificate
// table is the fifth.
constexpr std::size_t kFileHeaderSize = 20;
// These two constants serve different bases: the first is an offset inside the file header, the
// second an index into the data directories, counted from zero, so 4 is the fifth entry.
constexpr std::size_t kOptionalSizeAt = 16;
constexpr std::size_t kCertificateDirectory = 4;

// Folds in the bytes from the highest to the lowest, so the bytes F0 00 with width 2 give 0x00F0,
// which is 240. The caller must make sure that at + width lies within the bytes, and width may be
// at most 4, since the result holds 32 bits.
std::uint32_t LittleEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

/// The offset of "PE\0\0" when the bytes start a PE image.
Result<std::optional<std::uint32_t>> PeHeaderOffset(const ReadAtFunction& read) {
  // Three outcomes are kept apart: a failed read is an error, a short or differently marked file
  // gives an empty optional, and only a full match gives an offset. Callers rely on this, because
  // an error leads to a refusal while an empty optional lets the file pass as data.
  auto dos = read(0, kDosHeaderSize);
  if (!dos) return Fail(dos.error());
  if (dos->size() < kDosHeaderSize || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return std::optional<std::uint32_t>();
  const std::uint32_t offset = LittleEndian(*dos, kNewHeaderOffsetAt, 4);
  // The offset comes from the file and may point past its end. The read then returns fewer than
  // four bytes, the comparison fails and the file counts as not PE.
  auto signature = read(offset, 4);
  if (!signature) return Fail(signature.error());
  // The explicit length is needed because the signature contains zero bytes; without it the view
  // would end after "PE".
  if (*signature != std::string_view("PE\0\0", 4)) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(offset);
}

/// The signer as people and the rule see it: "Name" [CN=Name, O=...].
std::string Named(std::string_view signer, std::string_view subject) {
  return "\"" + std::string(signer) + "\" [" + std::string(subject) + "]";
}

}  // namespace

ReadAtFunction ReaderOf(std::string_view path) {
  // The closure owns a copy of the path, since it may be called after the string behind the view
  // is gone.
  return [path = std::string(path)](std::uint64_t offset, std::size_t count) {
    return files::ReadAt(path, offset, count);
  };
}

Result<bool> IsPortableExecutable(const ReadAtFunction& read) {
  auto offset = PeHeaderOffset(read);
  if (!offset) return Fail(offset.error());
  return offset->has_value();
}

Result<bool> NamesCertificateTable(const ReadAtFunction& read) {
  auto offset = PeHeaderOffset(read);
  if (!offset) return Fail(offset.error());
  if (!*offset) return false;
  // Widened to 64 bits before adding, so that an offset near 0xFFFFFFFF does not wrap round to the
  // start of the file. The 4 skips the PE signature.
  const std::uint64_t fileHeader = std::uint64_t{**offset} + 4;
  auto header = read(fileHeader, kFileHeaderSize);
  if (!header) return Fail(header.error());
  if (header->size() < kFileHeaderSize) return false;
  const std::uint32_t optionalSize = LittleEndian(*header, kOptionalSizeAt, 2);
  const std::uint64_t optional = fileHeader + kFileHeaderSize;
  auto magic = read(optional, 2);
  if (!magic) return Fail(magic.error());
  if (magic->size() < 2) return false;
  std::size_t directories = 0;
  switch (LittleEndian(*magic, 0, 2)) {
    case 0x10B: directories = 96; break;   // PE32
    case 0x20B: directories = 112; break;  // PE32+
    default: return false;
  }
  // The directory count just before the directories, then the certificate table's entry.
  const std::size_t entry = directories + kCertificateDirectory * 8;
  // The whole 8-byte entry must lie inside the optional header. For PE32 the entry starts at 96 +
  // 4 * 8 = 128, so a header of 136 bytes or more is needed; for PE32+ it starts at 144 and needs
  // 152.
  if (entry + 8 > optionalSize) return false;
  auto count = read(optional + directories - 4, 4);
  if (!count) return Fail(count.error());
  // The count must be at least 5 for index 4 to exist; with 4 or fewer directories the bytes at
  // that place are not a certificate entry.
  if (count->size() < 4 || LittleEndian(*count, 0, 4) <= kCertificateDirectory) return false;
  auto certificates = read(optional + entry, 8);
  if (!certificates) return Fail(certificates.error());
  // The entry is an offset followed by a size, 4 bytes each. Only the size is tested, and zero
  // means that the directory is empty.
  return certificates->size() == 8 && LittleEndian(*certificates, 4, 4) != 0;
}

Result<SignerPin> PinFor(std::span<const PinSource> sources) {
  std::string broken;   // the sources that carry a signature that does not verify
  std::string damaged;  // the sources that are no PE image at all
  auto note = [](std::string& list, const PinSource& source, const std::string& why) {
    list += (list.empty() ? "" : "; ") + source.which + ": " + why;
  };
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
        if (source.own) {
          auto version = utils::ReadFileVersion(source.path);
          if (version) {
            pin.floor = *version;
          } else {
            pin.floorError = version.error().Message();
          }
        }
        return pin;
      }
      case CodeSignature::State::kInvalid:
        note(broken, source, signature->reason);
        break;
      case CodeSignature::State::kUnsigned: {
        const ReadAtFunction read = ReaderOf(source.path);
        auto named = NamesCertificateTable(read);
        if (!named) {
          return Fail(Error("cannot read " + source.which + ": " + named.error().Message(), named.error()));
        }
        if (*named) {
          note(broken, source, "its header names a signature that cannot be read");
          break;
        }
        // Zero-filled or cut before its header: a damaged copy, which says nothing of a signature.
        auto pe = IsPortableExecutable(read);
        if (!pe) return Fail(Error("cannot read " + source.which + ": " + pe.error().Message(), pe.error()));
        if (!*pe) note(damaged, source, "damaged, not a readable PE image");
        break;
      }
    }
  }
  if (!broken.empty()) return Fail("copies are signed but none verifies (" + broken + ")");
  std::string why = "no copy of the file or of the component's program carries a signature";
  if (!damaged.empty()) why += " (" + damaged + ")";
  return SignerPin{"", "", "", std::nullopt, why};
}

// Finds the listed program that lies directly in the component's folder. With the folder "\a\b",
// "\a\b\p.exe" matches; with "\a" it does not, because another backslash follows, and
// "\a\bc\p.exe" does not match "\a\b", because the next character is not a backslash.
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
      // Compares the full subject and not the simple name, which two different signers could
      // share.
      if (found->subject == pin.subject) return std::nullopt;
      return "signer " + Named(found->signer, found->subject);
    case CodeSignature::State::kUnsigned:
      return std::string("no signature");
    case CodeSignature::State::kInvalid:
      return "a signature that does not verify (" + found->reason + ")" +
             (found->signer.empty() ? std::string() : " by \"" + found->signer + "\"");
  }
  // Reached only by a state outside the enumerators. It still returns a text, so the caller
  // refuses the file.
  return std::string("an unknown verdict");
}

Status SignerPins::Check(std::string_view component, std::string_view candidate, std::string_view target,
                         model::WatchdogExecutionContext& ctx) {
  // The signature is passed as a function so that it is read only once a pin exists; data files
  // and unpinned components never pay for the verification.
  return CheckFile(
      component, candidate,
      ReaderOf(candidate),
      [candidate] { return platform::Current().signatures->Read(candidate); }, target, ctx);
}

Status SignerPins::Check(std::string_view component, const platform::OpenedFile& candidate, std::string_view target,
                         model::WatchdogExecutionContext& ctx) {
  return CheckFile(
      component, candidate.Path(),
      [&candidate](std::uint64_t offset, std::size_t count) { return candidate.ReadAt(offset, count); },
      [&candidate] { return platform::Current().signatures->Read(candidate); }, target, ctx);
}

Result<std::optional<SignerPin>> SignerPins::RecordedPin(std::string_view target) {
  if (!record_) record_ = ReadSignerRecord();
  if (!*record_) return Fail(record_->error());
  const std::optional<SignerRecord>& record = **record_;
  const std::optional<std::string> key = RecordKey(target);
  if (!record || !key) return std::optional<SignerPin>();
  const auto found = record->Files.find(*key);
  // A file recorded as data (it was no PE image then) is not known as a program.
  if (found == record->Files.end() || found->second.Signer.empty()) return std::optional<SignerPin>();
  const RecordedFile& file = found->second;
  SignerPin pin;
  pin.from = "the signer record " + SignerRecordPath();
  if (file.Signer == kRecordedUnsigned) {
    pin.why = "the signer record has it unsigned";
    return std::optional<SignerPin>(std::move(pin));
  }
  pin.signer = file.SignerName;
  pin.subject = file.Signer;
  if (!file.FileVersion.empty()) {
    pin.floor = ParseFileVersion(file.FileVersion);
    if (!pin.floor) pin.floorError = "the recorded version \"" + file.FileVersion + "\" is not a file version";
  }
  return std::optional<SignerPin>(std::move(pin));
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

  auto recorded = RecordedPin(target);
  if (!recorded) {
    // Only a healthy run writes the record anew, and a broken agent has none: refusing here would
    // lock the agent out of every repair for good. The copies on the endpoint pin instead.
    if (!notedUnreadableRecord_) {
      notedUnreadableRecord_ = true;
      LogAndDisplay(Timestamp(), "Warning: the signer record cannot be read, the copies on the endpoint pin instead: " +
                                     recorded.error().Message());
    }
    recorded = std::optional<SignerPin>();
  }
  SignerPin pin;
  if (*recorded) {
    pin = std::move(**recorded);
  } else {
    const std::string& dir = utils::Run().korvalisDirectory;
    std::string remainder;
    (void)backup::SplitFullPath(target, dir, &remainder);
    std::vector<PinSource> sources{{std::string(target), "the installed copy", true},
                                   {backup::BackupRoot() + remainder, "the backup copy", true}};
    if (const std::string program = MainProgramOf(component); !program.empty() && !EqualFoldASCII(program, remainder)) {
      sources.push_back({dir + program, "the installed program of the component", false});
      sources.push_back({backup::BackupRoot() + program, "the backup program of the component", false});
    }
    // A backup copy being restored would otherwise vouch for itself.
    std::erase_if(sources, [candidate](const PinSource& source) { return backup::SamePath(source.path, candidate); });
    auto found = PinFor(sources);
    if (!found) return refuse("no signer to compare with, " + found.error().Message());
    pin = std::move(*found);
  }
  if (pin.subject.empty()) {
    if (notedUnpinned_.insert(std::string(component)).second) {
      LogAndDisplay(Timestamp(), "Signer check for " + std::string(component) + ": not signed: no signer to keep (" +
                                     std::string(target) + ": " + pin.why + ")");
    }
    return Ok();
  }
  const std::string pinnedBy = "pinned signer " + Named(pin.signer, pin.subject) + " (from " + pin.from + ")";
  const std::string pinned = pinnedBy + ", found ";
  if (auto found = Mismatch(pin, signature())) {
    return refuse(pinned + *found + " in " + std::string(candidate));
  }
  if (!pin.floorError.empty()) return refuse(pinnedBy + ", but its version floor cannot be read: " + pin.floorError);
  if (pin.floor) {
    // By its path: a candidate held open cannot change while it is held.
    auto version = utils::ReadFileVersion(candidate);
    if (!version) return refuse(pinned + "a file whose version cannot be read: " + version.error().Message());
    if (!*version || **version < *pin.floor) {
      return refuse(pinned + "a file older than the copy it replaces (" +
                    (*version ? (*version)->Text() : std::string("no version")) + " < " + pin.floor->Text() +
                    ") in " + std::string(candidate));
    }
  }
  LogAndDisplay(Timestamp(), "Signer check passed for " + std::string(target) + ": signed by " +
                                 Named(pin.signer, pin.subject) + " as before");
  return Ok();
}

}  // namespace wd::services::restore
