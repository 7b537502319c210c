// The size-rotating log file and its gzip compression.
#include "common/runtime/logger/rotating_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/paths.h"
#include "platform/platform.h"

namespace wd::logger {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Appends to a log file and moves the file aside under a time-stamped name when the next write
// would overfill it. Write holds the mutex, measures the file on disk, calls RotateLocked if
// needed and then appends through Append. RotateLocked renames the file and hands over to Mill,
// which rebuilds the list of old files from the directory, deletes the surplus and compresses the
// rest with GzipFile. No list is kept in memory, so PartsOf, Stamp and ParseStamp must agree on
// the name format: a name that Mill cannot parse is neither pruned nor compressed.
constexpr std::string_view kCompressSuffix = ".gz";
constexpr std::size_t kStampLength = 23;  // 2006-01-02T15-04-05.000

// "name-" and ".ext" of the log file's name, between which old files carry their time stamp.
struct NameParts {
  std::string prefix;
  std::string ext;
};

// Splits at the last dot, so "app.exe.log" gives "app.exe-" and ".log". A name without a dot, or
// with its only dot in front, has no extension and the stamp goes at its end.
NameParts PartsOf(const fs::path& file) {
  std::string name = PathText(file.filename());
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name + "-", ""};
  return {name.substr(0, dot) + "-", name.substr(dot)};
}

std::string Stamp(platform::TimePoint t) {
  // Rounds down to the millisecond first, so that the date and the time of day come from the same
  // instant and the result has the precision ParseStamp reads back.
  auto ms = std::chrono::floor<milliseconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(ms);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{ms - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d-%02d-%02d.%03d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.subseconds().count()));
  return buf;
}

std::optional<platform::TimePoint> ParseStamp(std::string_view s) {
  if (s.size() != kStampLength) return std::nullopt;
  // Each 'd' stands for a digit and every other character must match exactly. This check comes
  // before num, which subtracts '0' without looking at the character.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd-dd-dd.ddd";
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    if (kShape[i] == 'd' ? !digit : s[i] != kShape[i]) return std::nullopt;
  }
  auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  std::chrono::year_month_day ymd{std::chrono::year{num(0, 4)}, std::chrono::month{static_cast<unsigned>(num(5, 2))},
                                  std::chrono::day{static_cast<unsigned>(num(8, 2))}};
  // The shape alone would admit a day such as 2026-02-30; the calendar check rejects it.
  if (!ymd.ok()) return std::nullopt;
  return platform::TimePoint{std::chrono::sys_days{ymd} + std::chrono::hours{num(11, 2)} +
                             std::chrono::minutes{num(14, 2)} + std::chrono::seconds{num(17, 2)} +
                             milliseconds{num(20, 3)}};
}

Error FileFailure(std::string_view op, const fs::path& path, const std::error_code& ec) {
  return files::FileError(op, PathText(path), ec);
}

// The current size of the file; 0 when it does not exist.
Result<std::uintmax_t> SizeOf(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec) return size;
  // A missing file counts as empty, so the first write, or one after the file was moved away, goes
  // on to create it.
  if (ec == std::errc::no_such_file_or_directory) return 0;
  return Fail(FileFailure("stat", path, ec));
}

Status Append(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Fail(FileFailure("mkdir", path.parent_path(), ec));
  }
  // Cleared so that a value left by an earlier call is not taken for the cause of a failed open.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return Fail(FileFailure("open", path, ErrnoCodeOr(std::errc::io_error)));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream's buffer, so the state is tested only afterwards; a full disk may
  // show up no earlier than here.
  out.close();
  if (!out) return Fail(FileFailure("write", path, ErrnoCodeOr(std::errc::io_error)));
  return Ok();
}

struct Backup {
  platform::TimePoint time;
  std::string name;
};

}  // namespace

// Taking the mutex waits for a write in progress, so once this returns no Write can recreate the
// file.
void RotatingFile::StopWriting() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

Status RotatingFile::Write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (stopped_) return Ok();
  // A write of exactly maxBytes passes. Since anything longer is refused here, a write into an
  // empty file never causes a rotation.
  if (static_cast<std::int64_t>(bytes.size()) > settings_.maxBytes) {
    return Fail("write length " + std::to_string(bytes.size()) + " exceeds maximum file size " +
                std::to_string(settings_.maxBytes));
  }
  fs::path path = NativePath(settings_.fileName);
  auto size = SizeOf(path);
  std::optional<Error> rotateError;
  if (!size) {
    // A size that cannot be read is held back like a failed rotation: the bytes are still appended
    // and the error is returned afterwards. With a maximum of 100 and 90 bytes on disk, 10 more
    // fit and 11 rotate.
    rotateError = size.error();
  } else if (static_cast<std::int64_t>(*size) + static_cast<std::int64_t>(bytes.size()) > settings_.maxBytes) {
    if (auto rotated = RotateLocked(); !rotated) rotateError = rotated.error();
  }
  if (auto written = Append(path, bytes); !written) return written;
  if (rotateError) return Fail(*rotateError);
  return Ok();
}

Status RotatingFile::Rotate() {
  std::lock_guard lock(mutex_);
  return RotateLocked();
}

// The caller must hold mutex_, which is not recursive; this is why Write calls this method and not
// Rotate.
Status RotatingFile::RotateLocked() {
  fs::path path = NativePath(settings_.fileName);
  std::error_code ec;
  if (!fs::exists(path, ec)) return Ok();
  NameParts parts = PartsOf(path);
  // Two rotations within one millisecond (or a clock that stands still) must not overwrite an
  // old file: the later one takes the next free millisecond.
  platform::TimePoint t = platform::Current().clock->Now();
  fs::path backup;
  for (int attempt = 0; attempt < 1000; ++attempt, t += milliseconds{1}) {
    std::string name = parts.prefix + Stamp(t) + parts.ext;
    backup = path.parent_path() / NativePath(name);
    // The compressed name is tested too, because after compression the plain name is free again
    // although its stamp is taken.
    if (!fs::exists(backup, ec) && !fs::exists(NativePath(PathText(backup) + std::string(kCompressSuffix)), ec)) break;
  }
  fs::rename(path, backup, ec);
  if (ec) return Fail(FileFailure("rename", path, ec));
  // Runs after the rename so that the file just moved aside is counted and compressed in the same
  // pass.
  Mill();
  return Ok();
}

void RotatingFile::Mill() {
  fs::path path = NativePath(settings_.fileName);
  fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  NameParts parts = PartsOf(path);
  std::vector<Backup> backups;
  std::error_code ec;
  // If the folder cannot be listed, the iterator is at its end at once and nothing is pruned or
  // compressed.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::error_code typeEc;
    if (!entry.is_regular_file(typeEc)) continue;
    std::string name = PathText(entry.path().filename());
    std::string_view rest = name;
    if (!rest.starts_with(parts.prefix)) continue;
    rest.remove_prefix(parts.prefix.size());
    // Suffixes come off from the outside in: first ".gz" when present, then the extension, which
    // leaves just the stamp for ParseStamp.
    if (rest.ends_with(kCompressSuffix)) rest.remove_suffix(kCompressSuffix.size());
    if (!rest.ends_with(parts.ext)) continue;
    rest.remove_suffix(parts.ext.size());
    if (auto t = ParseStamp(rest)) backups.push_back({*t, name});
  }
  // Newest first; a file and its compressed copy (left by an interrupted compression) count once.
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.time != b.time ? a.time > b.time : a.name > b.name; });

  std::vector<Backup> keep;
  std::vector<std::string> remove;
  std::vector<std::string> counted;
  for (const Backup& b : backups) {
    std::string base = b.name;
    if (base.ends_with(kCompressSuffix)) base.resize(base.size() - kCompressSuffix.size());
    // Both forms of one backup share a base name and take one place. With maxBackups 2 and the
    // files C.log, B.log.gz, B.log, A.log.gz from newest to oldest, the count runs 1, 2, 2, 3 and
    // only A.log.gz is removed.
    if (std::find(counted.begin(), counted.end(), base) == counted.end()) counted.push_back(base);
    if (settings_.maxBackups > 0 && counted.size() > static_cast<std::size_t>(settings_.maxBackups)) {
      remove.push_back(b.name);
    } else {
      keep.push_back(b);
    }
  }
  if (settings_.maxAgeDays > 0) {
    platform::TimePoint cutoff = platform::Current().clock->Now() - std::chrono::days{settings_.maxAgeDays};
    std::vector<Backup> young;
    for (const Backup& b : keep) {
      // A file exactly maxAgeDays old is still kept. The age comes from the stamp in the name, not
      // from the file's modification time.
      if (b.time < cutoff) {
        remove.push_back(b.name);
      } else {
        young.push_back(b);
      }
    }
    keep = std::move(young);
  }
  for (const std::string& name : remove) fs::remove(dir / NativePath(name), ec);
  if (!settings_.compress) return;
  for (const Backup& b : keep) {
    if (b.name.ends_with(kCompressSuffix)) continue;
    std::string from = PathText(dir / NativePath(b.name));
    std::string to = from + std::string(kCompressSuffix);
    // GzipFile has closed both files when it returns, so either can be deleted on Windows. The
    // plain file goes only after success; after a failure the partial copy goes instead, and a
    // later Mill tries again.
    if (GzipFile(from, to)) {
      fs::remove(NativePath(from), ec);
    } else {
      fs::remove(NativePath(to), ec);
    }
  }
}

Status GzipFile(std::string_view from, std::string_view to) {
  fs::path src = NativePath(from);
  fs::path dst = NativePath(to);
  std::ifstream in(src, std::ios::binary);
  if (!in) return Fail(FileFailure("open", src, ErrnoCodeOr(std::errc::io_error)));
  std::ofstream out(dst, std::ios::binary | std::ios::trunc);
  if (!out) return Fail(FileFailure("open", dst, ErrnoCodeOr(std::errc::io_error)));

  z_stream z{};
  // 16 added to the window bits asks zlib for a gzip header and trailer.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail("gzip: cannot initialise the compressor");
  }
  std::vector<char> inBuf(64 * 1024);
  std::vector<unsigned char> outBuf(64 * 1024);
  int flush = Z_NO_FLUSH;
  Status status = Ok();
  // Ends after the pass that saw the end of the input. A 100 KiB file is read as 65536 and then
  // 36864 bytes, the second with Z_FINISH; an empty file gets one finishing pass and becomes a
  // valid empty gzip stream.
  while (flush != Z_FINISH && status) {
    in.read(inBuf.data(), static_cast<std::streamsize>(inBuf.size()));
    if (in.bad()) {
      status = Fail("gzip: cannot read " + std::string(from));
      break;
    }
    z.next_in = reinterpret_cast<Bytef*>(inBuf.data());
    z.avail_in = static_cast<uInt>(in.gcount());
    flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled output buffer means that zlib may hold more, so deflate is called again
    // until it leaves room. Such an extra call may find nothing to do and return Z_BUF_ERROR,
    // which is harmless; hence only Z_STREAM_ERROR counts as failure.
    do {
      z.next_out = outBuf.data();
      z.avail_out = static_cast<uInt>(outBuf.size());
      if (deflate(&z, flush) == Z_STREAM_ERROR) {
        status = Fail("gzip: compression failed");
        break;
      }
      out.write(reinterpret_cast<const char*>(outBuf.data()),
                static_cast<std::streamsize>(outBuf.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  out.close();
  // Reports a write or close error only when nothing failed earlier, so the first cause is kept.
  if (status && !out) status = Fail("gzip: cannot write " + std::string(to));
  return status;
}

}  // namespace wd::logger
