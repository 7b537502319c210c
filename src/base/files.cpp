// File helpers over std::filesystem.
#include "base/files.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "base/paths.h"
#include "platform/file_ops.h"
#include "platform/folder_listing.h"

namespace fs = std::filesystem;

namespace wd::files {

Error FileError(std::string_view op, std::string_view path, const std::error_code& ec) {
  return Error(std::string(op) + " " + std::string(path) + ": " + ec.message(), ec.value());
}

Error ErrnoFileError(std::string_view op, std::string_view path, std::errc fallback) {
  return FileError(op, path, ErrnoCodeOr(fallback));
}

Error RetoldFileError(const Error& error, std::string_view op, const fs::path& native, std::string_view path) {
  const std::string prefix = std::string(op) + " " + PathText(native) + ": ";
  const std::string& text = error.Message();
  if (text.rfind(prefix, 0) != 0) return error;
  return Error(std::string(op) + " " + std::string(path) + ": " + text.substr(prefix.size()), error.Code());
}

bool Exists(std::string_view path) {
  std::error_code ec;
  fs::file_status st = fs::status(NativePath(path), ec);
  if (st.type() == fs::file_type::not_found) return false;
  if (ec && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)) return false;
  return true;
}

Result<FileType> TypeOf(std::string_view path) {
  std::error_code ec;
  fs::file_status st = fs::status(NativePath(path), ec);
  if (ec) return Fail(FileError("stat", path, ec));
  if (st.type() == fs::file_type::not_found) {
    return Fail(FileError("stat", path, std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  if (st.type() == fs::file_type::directory) return FileType::kDirectory;
  if (st.type() == fs::file_type::regular) return FileType::kRegular;
  return FileType::kOther;
}

Result<std::vector<DirEntry>> ListDirectory(std::string_view path) {
  if (auto listed = platform::ListFolderWithKinds(NativePath(path))) {
    std::vector<DirEntry> out;
    out.reserve(listed->size());
    for (const auto& entry : *listed) {
      bool regular = entry.kind == platform::ListedEntry::Kind::kFile;
      bool folder = entry.kind == platform::ListedEntry::Kind::kFolder;
      if (entry.kind == platform::ListedEntry::Kind::kAsk) {
        std::error_code typeEc;
        const fs::file_status status = fs::status(NativePath(path) / entry.name, typeEc);
        regular = fs::is_regular_file(status);
        folder = fs::is_directory(status);
      }
      out.push_back({PathText(entry.name), folder, regular});
    }
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
  }
  std::error_code ec;
  fs::directory_iterator it(NativePath(path), ec);
  if (ec) return Fail(FileError("open", path, ec));
  std::vector<DirEntry> out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Fail(FileError("readdir", path, ec));
    // Where the listing tells each entry's kind (and it is no link) these cost no call; elsewhere
    // the first look answers for a file, the most common entry.
    std::error_code typeEc;
    const bool regular = it->is_regular_file(typeEc);
    out.push_back({PathText(it->path().filename()), !regular && it->is_directory(typeEc), regular});
  }
  if (ec) return Fail(FileError("readdir", path, ec));
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Status CreateDirectories(std::string_view path, fs::perms perm) {
  const fs::path native = NativePath(path);
  if (Status made = platform::CreateFolders(native, perm); !made) return Fail(RetoldFileError(made.error(), "mkdir", native, path));
  return Ok();
}

Result<std::string> ReadFile(std::string_view path) {
  std::ifstream in(NativePath(path), std::ios::binary);
  if (!in) {
    std::error_code ec = Exists(path) ? std::make_error_code(std::errc::permission_denied)
                                      : std::make_error_code(std::errc::no_such_file_or_directory);
    return Fail(FileError("open", path, ec));
  }
  std::string content = ReadAll(in);
  if (in.bad()) return Fail(FileError("read", path, std::make_error_code(std::errc::io_error)));
  return content;
}

Result<std::string> ReadAt(std::string_view path, std::uint64_t offset, std::size_t count) {
  std::ifstream in(NativePath(path), std::ios::binary);
  if (!in) return Fail(ErrnoFileError("open", path, std::errc::permission_denied));
  std::string bytes(count, '\0');
  // A position past the end reads nothing, as a short read does.
  if (!in.seekg(static_cast<std::streamoff>(offset))) return std::string();
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  if (in.bad()) return Fail(FileError("read", path, std::make_error_code(std::errc::io_error)));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::string ReadAll(std::istream& in) {
  std::string content;
  char buffer[1 << 16];
  // istream::read turns a failing stream buffer into badbit; an iterator over the buffer throws.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) content.append(buffer, static_cast<std::size_t>(in.gcount()));
  return content;
}

}  // namespace wd::files
