// Folder listings on Windows: one FindFirstFileExW walk gives each entry's attributes, so no entry
// is looked at again (the C runtime's look at a path is itself a listing of its folder).
#include "platform/folder_listing.h"

#include <cwchar>

#include "platform/win32/win32.h"

namespace wd::platform {

std::optional<std::vector<ListedEntry>> ListFolderWithKinds(const std::filesystem::path& folder) {
  std::wstring pattern = folder.native();
  if (pattern.empty()) return std::nullopt;
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<ListedEntry> entries;
  do {
    const wchar_t* name = data.cFileName;
    if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) continue;
    ListedEntry entry;
    entry.name = name;
    const DWORD attributes = data.dwFileAttributes;
    // A reparse point (a link, a junction) is judged by its target, as a look at the path does.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      entry.kind = ListedEntry::Kind::kAsk;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.kind = ListedEntry::Kind::kFolder;
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
      entry.kind = ListedEntry::Kind::kAsk;
    } else {
      entry.kind = ListedEntry::Kind::kFile;
    }
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(find, &data));
  // The walk ends with ERROR_NO_MORE_FILES; another failure leaves the list short.
  const bool whole = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(find);
  if (!whole) return std::nullopt;
  return entries;
}

}  // namespace wd::platform
