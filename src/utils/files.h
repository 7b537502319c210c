// File helpers of the backup and the restores: copying, existence and the kind of a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_copy.h"
#include "platform/opened_file.h"

namespace wd::utils {

/// "DIRECTORY", "REGULAR", or empty for any other kind of object.
using FileType = std::string;
inline constexpr std::string_view kDirectory = "DIRECTORY";
inline constexpr std::string_view kRegular = "REGULAR";

/// Copies the file's bytes: the copy is written to "<destination>.copy.tmp" and moved over the
/// destination only when complete, so a failed copy (a read error, a full disk, a destination in
/// use) leaves the old file whole and removes the temporary file. The destination ends up with
/// exactly the source's bytes and permission bits. A destination that is not a regular file (a
/// device) is written in place.
/// What a caller already knows of the destination: kAbsent spares the copy looking it up again
/// right after the caller found nothing there.
enum class Destination { kLookUp, kAbsent };
/// `flush` makes the copy reach the disk before it takes its name (see platform::CopyFlush).
Status CopyFile(std::string_view source, std::string_view destination, Destination known = Destination::kLookUp,
                platform::CopyFlush flush = platform::CopyFlush::kNo);
/// The same copy (not flushed), fit for another thread than the run's: it writes nothing to the
/// run log, and gives a failure to close the source (which does not fail the copy, and which
/// CopyFile logs) in `sourceCloseFailure` for the caller to log in its turn.
Status CopyFileWithoutLogging(std::string_view source, std::string_view destination, Destination known,
                              std::optional<Error>& sourceCloseFailure);
/// Logs a failure to close a copy's source as CopyFile does.
void LogSourceCloseFailure(std::string_view source, const Error& error);
/// The same from a file held open (its bytes from the first on, whatever was read through it).
Status CopyFile(const platform::OpenedFile& source, std::string_view destination,
                Destination known = Destination::kLookUp, platform::CopyFlush flush = platform::CopyFlush::kNo);
/// "<folder>\~<name>.<16 hex digits><suffix>" beside `path`: a name that no file of an installation
/// has and that a later one will not take, for a file set aside or staged (the digits come from
/// the system's secure generator).
Result<std::string> UniqueSiblingName(std::string_view path, std::string_view suffix);
/// Whether a file name (no folder) is of the form UniqueSiblingName gives with `suffix`.
bool IsUniqueSiblingName(std::string_view name, std::string_view suffix);
/// The name of the file a unique sibling name was made for ("~tool.dll.<digits>.old" gives
/// "tool.dll"); nothing when `name` is not such a name with `suffix`.
std::optional<std::string> UniqueSiblingOriginal(std::string_view name, std::string_view suffix);
/// Whether a file name (no folder) is one of the names the program gives its own files while it
/// works: a copy being written ("*.copy.tmp"), a file staged, set aside or queued for deletion by an
/// install or a removal ("~<name>.<digits>.new", ".old", ".del"), a download being written
/// ("~<name>.<digits>.part"), a state file being replaced
/// (".<name>.<digits>.tmp"). None of them is ever an agent file.
bool IsOwnWorkingName(std::string_view name);
/// False only when the path is known not to exist.
bool PathExists(std::string_view path);
/// The kind of the path (links followed).
Result<FileType> CheckFileType(std::string_view path);

}  // namespace wd::utils
