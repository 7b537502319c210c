// Folder listings on the host: readdir's entry type, where the file system keeps it.
#include "platform/folder_listing.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

namespace wd::platform {

std::optional<std::vector<ListedEntry>> ListFolderWithKinds(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<ListedEntry> entries;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    ListedEntry entry;
    entry.name = e->d_name;
    entry.kind = e->d_type == DT_REG   ? ListedEntry::Kind::kFile
                 : e->d_type == DT_DIR ? ListedEntry::Kind::kFolder
                                       : ListedEntry::Kind::kAsk;  // a link, or a type the file system does not keep
    entries.push_back(std::move(entry));
  }
  const bool whole = errno == 0;
  ::closedir(dir);
  if (!whole) return std::nullopt;
  return entries;
}

}  // namespace wd::platform
