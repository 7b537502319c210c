// The signer record: learned on healthy runs from the installed files, read by the signer rule.
#include "services/restore/pin_record.h"

#include <charconv>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "common/json/json.h"
#include "platform/folder_listing.h"
#include "platform/platform.h"
#include "services/backup/backup.h"
#include "services/restore/package_restore.h"
#include "services/restore/signer_pins.h"
#include "utils/run.h"

namespace wd::services::restore {

using platform::CodeSignature;
using utils::LogAndDisplay;
using utils::Timestamp;

namespace {

namespace fs = std::filesystem;

std::string Described(const RecordedFile& file) {
  if (file.Signer == kRecordedUnsigned) return std::string(kRecordedUnsigned);
  return "\"" + file.SignerName + "\" [" + file.Signer + "]";
}

/// What a changed or new file teaches: its entry, or why it teaches nothing.
struct Lesson {
  std::optional<RecordedFile> file;
  std::string doubt;
};

Lesson Learn(const std::string& path) {
  auto doubt = [](std::string why) { return Lesson{std::nullopt, std::move(why)}; };
  const ReadAtFunction read = ReaderOf(path);
  auto pe = IsPortableExecutable(read);
  if (!pe) return doubt("cannot read it: " + pe.error().Message());
  if (!*pe) return Lesson{RecordedFile{}, ""};
  RecordedFile file;
  auto signature = platform::Current().signatures->Read(path);
  if (!signature) return doubt("cannot read its signature: " + signature.error().Message());
  switch (signature->state) {
    case CodeSignature::State::kInvalid:
      return doubt("its signature does not verify (" + signature->reason + ")");
    case CodeSignature::State::kUnsigned: {
      auto named = NamesCertificateTable(read);
      if (!named) return doubt("cannot read it: " + named.error().Message());
      if (*named) return doubt("its header names a signature that cannot be read");
      file.Signer = kRecordedUnsigned;
      break;
    }
    case CodeSignature::State::kValid:
      file.Signer = signature->subject;
      file.SignerName = signature->signer;
      break;
  }
  auto version = utils::ReadFileVersion(path);
  if (!version) return doubt(version.error().Message());
  if (*version) file.FileVersion = (*version)->Text();
  return Lesson{std::move(file), ""};
}

class Learning {
 public:
  explicit Learning(SignerRecord record) : record_(std::move(record)) {}

  /// A file of the installation, `below` its part under the Korvalis directory.
  void File(const fs::path& native, const std::string& below) {
    const std::string key = ToLowerASCII(below);
    if (!seen_.insert(key).second) return;
    std::error_code sizeError, timeError;
    const auto size = fs::file_size(native, sizeError);
    const auto time = fs::last_write_time(native, timeError);
    if (sizeError || timeError) {
      Warn(below, "cannot read its size and time: " + (sizeError ? sizeError : timeError).message());
      return;
    }
    const auto found = record_.Files.find(key);
    const auto ticks = static_cast<std::int64_t>(time.time_since_epoch().count());
    // Unchanged since it was learned: nothing is read. A change that keeps both keeps the older
    // pin, which is the safe side.
    if (found != record_.Files.end() && found->second.Size == static_cast<std::int64_t>(size) &&
        found->second.LastWriteTime == ticks) {
      return;
    }
    const std::string path = utils::Run().korvalisDirectory + "\\" + below;
    Lesson lesson = Learn(path);
    const RecordedFile* old = found != record_.Files.end() ? &found->second : nullptr;
    if (lesson.file && lesson.file->Signer.empty() && old != nullptr && !old->Signer.empty()) {
      lesson = Lesson{std::nullopt, "it is no longer a readable PE image"};
    }
    if (!lesson.file) {
      Warn(below, lesson.doubt + (old != nullptr && !old->Signer.empty() ? "; the record keeps " + Described(*old)
                                                                           : std::string()));
      return;
    }
    lesson.file->Size = static_cast<std::int64_t>(size);
    lesson.file->LastWriteTime = ticks;
    if (old != nullptr && !old->Signer.empty() && old->Signer != lesson.file->Signer) {
      LogAndDisplay(Timestamp(), "Warning: signer record: " + path + " changed signer from " + Described(*old) +
                                     " to " + Described(*lesson.file) +
                                     " on a healthy installation; the record keeps the new one");
    }
    if (!lesson.file->Signer.empty()) ++learned_;
    record_.Files.insert_or_assign(key, std::move(*lesson.file));
    changed_ = true;
  }

  /// The files directly in a folder, or the file the path names.
  void Location(const std::string& below) {
    const fs::path native = NativePath(utils::Run().korvalisDirectory + "\\" + below);
    std::error_code ec;
    const fs::file_status status = fs::status(native, ec);
    if (fs::is_regular_file(status)) return File(native, backup::CleanPath(below));
    if (!fs::is_directory(status)) return;
    auto entries = files::ListDirectory(utils::Run().korvalisDirectory + "\\" + below);
    if (!entries) return;
    for (const auto& entry : *entries) {
      if (entry.isRegular) File(native / NativePath(entry.name), backup::JoinPath({below, entry.name}));
    }
  }

  /// Every file below a folder, links neither followed nor learned.
  void Tree(const std::string& below) {
    const fs::path native = NativePath(utils::Run().korvalisDirectory + "\\" + below);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(native, ec))) Walk(native, below);
  }

  /// The files of a folder in the listing's order, each sub-folder's as it comes; one that cannot
  /// be listed is passed over.
  void Walk(const fs::path& native, const std::string& below) {
    auto entries = platform::ListFolderWithKinds(native);
    if (!entries) return;
    for (const auto& entry : *entries) {
      const fs::path path = native / entry.name;
      const std::string relative = backup::JoinPath({below, PathText(entry.name)});
      bool file = entry.kind == platform::ListedEntry::Kind::kFile;
      bool folder = entry.kind == platform::ListedEntry::Kind::kFolder;
      if (entry.kind == platform::ListedEntry::Kind::kAsk) {
        std::error_code kind;
        if (fs::is_symlink(fs::symlink_status(path, kind))) continue;
        const fs::file_status status = fs::status(path, kind);
        file = fs::is_regular_file(status);
        folder = fs::is_directory(status);
      }
      if (file) File(path, relative);
      else if (folder) Walk(path, relative);
    }
  }

  /// Entries of files that no longer exist: a data file's goes, a program's stays (its backup copy
  /// may still be restored, and must keep its signer).
  void DropVanishedData() {
    for (auto it = record_.Files.begin(); it != record_.Files.end();) {
      if (it->second.Signer.empty() && !seen_.contains(it->first)) {
        it = record_.Files.erase(it);
        changed_ = true;
      } else {
        ++it;
      }
    }
  }

  bool changed() const { return changed_; }
  int learned() const { return learned_; }
  const SignerRecord& record() const { return record_; }

 private:
  static void Warn(const std::string& below, const std::string& why) {
    LogAndDisplay(Timestamp(), "Warning: signer record: not learning " + utils::Run().korvalisDirectory + "\\" +
                                   below + ": " + why);
  }

  SignerRecord record_;
  std::set<std::string> seen_;
  bool changed_ = false;
  int learned_ = 0;
};

}  // namespace

std::string SignerRecordPath() {
  return utils::Run().korvalisDirectory + "\\plugin\\watchdog\\" + std::string(kSignerRecordFile);
}

std::optional<std::string> RecordKey(std::string_view path) {
  const std::string dir = backup::CleanPath(utils::Run().korvalisDirectory);
  const std::string clean = backup::CleanPath(path);
  if (dir.empty() || clean.size() <= dir.size() + 1 || !HasPrefixFoldASCII(clean, dir) || clean[dir.size()] != '\\') {
    return std::nullopt;
  }
  return ToLowerASCII(std::string_view(clean).substr(dir.size() + 1));
}

Result<std::optional<SignerRecord>> ReadSignerRecord() {
  const std::string path = SignerRecordPath();
  if (!files::Exists(path)) return std::optional<SignerRecord>();
  SignerRecord record;
  if (Status read = json::ReadFile(&record, path); !read) {
    return Fail(Error("the signer record " + path + " cannot be read: " + read.error().Message(), read.error()));
  }
  return std::optional<SignerRecord>(std::move(record));
}

std::optional<utils::FileVersion> ParseFileVersion(std::string_view text) {
  std::uint64_t value = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t end = part < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    unsigned number = 0;
    const auto [at, ec] = std::from_chars(text.data(), text.data() + end, number);
    if (ec != std::errc() || at != text.data() + end || number > 0xFFFF) return std::nullopt;
    value = value << 16 | number;
    text.remove_prefix(part < 3 ? end + 1 : end);
  }
  return utils::FileVersion{value};
}

void LearnSigners(const std::vector<std::string>& backupLocations) {
  if (utils::Run().korvalisDirectory.empty()) return;
  SignerRecord start;
  if (auto read = ReadSignerRecord(); !read) {
    // The healthy installation is the truth: a record that cannot be read is learned anew.
    LogAndDisplay(Timestamp(), "Warning: " + read.error().Message() + "; it is learned anew");
  } else if (*read) {
    start = std::move(**read);
  }
  Learning learning(std::move(start));
  for (const std::string& entry : backupLocations) {
    if (backup::InsideInstallation(entry) && !entry.empty()) learning.Location(backup::CleanPath(entry));
  }
  // A package installs every level of its component's folder.
  for (const std::string& folder : PackageDestinations()) {
    if (folder.size() > 1) learning.Tree(folder.substr(1));  // "\agentcore"
  }
  learning.DropVanishedData();
  if (!learning.changed()) return;
  const std::string path = SignerRecordPath();
  if (Status written = json::WriteFileAtomic(path, learning.record()); !written) {
    LogAndDisplay(Timestamp(), "Warning: the signer record " + path + " could not be written: ", written.error());
    return;
  }
  LogAndDisplay(Timestamp(), "Signer record " + path + " updated: " + std::to_string(learning.learned()) +
                                 " program file(s) learned");
}

}  // namespace wd::services::restore
