// Copying a file's bytes with the system's own means: inside the kernel where the system offers
// that (no pass through the program's memory), otherwise through one buffer with as few calls
// per file as the system allows.
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/opened_file.h"

namespace wd::platform {

/// How a copy ended. The reasons are the system's, in the C library's terms where it has one
/// (on Windows the error numbers its runtime gives for the Win32 codes), so that their texts read
/// as those of the C library's file calls.
struct FileCopyOutcome {
  enum class Step {
    kDone,              ///< every byte copied and the destination closed
    kOpenSource,
    kOpenDestination,
    kRead,              ///< reading the source failed part way
    kWrite,             ///< writing the destination failed part way (a full disk)
    kCloseDestination,  ///< the last bytes did not reach the file
  };
  Step step = Step::kDone;
  std::error_code reason;
  /// Closing the source failed; it does not change the outcome of the copy.
  std::error_code sourceCloseReason;
};

/// Where the bytes go.
enum class CopyDestination {
  /// A new file: an entry of that name (a file, a link, an empty folder; a folder that holds
  /// anything makes the opening fail) is removed first without
  /// following links, the file is created exclusively, and it gets the source's permission bits
  /// (on Windows: the read-only attribute, the only one that means anything there) before it is
  /// closed. Nothing planted under the name can redirect the copy.
  kNew,
  /// An existing file written where it is (a device): created or truncated, its bits left alone.
  kInPlace,
};

/// Whether the copy reaches the disk before the call returns. A file that is about to take an
/// installed file's place is flushed, so that a power cut cannot leave it empty where the original
/// was; a flush that fails counts as kCloseDestination.
enum class CopyFlush { kNo, kYes };

/// Copies every byte of `source` into `destination`. A copy that fails after the destination was
/// opened leaves it as far as it got: the caller removes it.
FileCopyOutcome CopyFileContents(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 CopyDestination mode, CopyFlush flush = CopyFlush::kNo);

/// The same from a file held open, from its first byte whatever was read through it before: the
/// bytes copied are those of that open file. The source stays open (it is the caller's), and a
/// failure to read it is kRead.
FileCopyOutcome CopyOpenedFileContents(const OpenedFile& source, const std::filesystem::path& destination,
                                       CopyDestination mode, CopyFlush flush = CopyFlush::kNo);

}  // namespace wd::platform
