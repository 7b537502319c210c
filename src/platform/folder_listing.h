// A folder's entries with what the listing itself tells of each, so that a caller needs no look
// of its own per entry where the system's listing carries the kind (on Windows every look at a
// path lists its folder again).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace wd::platform {

struct ListedEntry {
  enum class Kind {
    kFile,    ///< a regular file
    kFolder,  ///< a folder
    kAsk,     ///< a link or another entry whose kind the listing does not settle: look at the path
  };
  std::filesystem::path name;  ///< the entry's name only
  Kind kind = Kind::kAsk;
};

/// The entries of the folder ("." and ".." left out), in the system's order. Nothing when the
/// folder cannot be listed (the caller may list it the portable way, which says why).
std::optional<std::vector<ListedEntry>> ListFolderWithKinds(const std::filesystem::path& folder);

}  // namespace wd::platform
