// The program forms paths as Windows path texts (UTF-8, backslashes, sometimes doubled); this is
// the one place where such a text becomes a path the file system takes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wd {

/// A Windows path text as a native path: UTF-8 decoded to UTF-16 on Windows, runs of separators
/// collapsed (a leading "\\\\" of a UNC name kept); on the host build backslashes become slashes.
std::filesystem::path NativePath(std::string_view windowsPath);

/// Whether a Windows path text names its place without reference to a current folder or drive:
/// a drive letter, colon and separator ("C:\\x"), or a UNC name ("\\\\server\\share", "\\\\?\\C:\\x").
/// "x", "\\x" (the current drive) and "C:x" (the current folder of drive C) are not. On the host
/// build a path from the root ("/tmp/x", "\\tmp\\x") counts too, as its own paths look so.
bool IsAbsoluteWindowsPath(std::string_view windowsPath);

/// A native path back as UTF-8 text (backslashes on Windows, slashes on the host build).
std::string PathText(const std::filesystem::path& path);

}  // namespace wd
