// Environment helpers.
#include "common/env/env.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "common/exception/exception.h"
#include "common/fmt/fmt.h"
#include "platform/platform.h"

namespace wd::env {
namespace {

// Gives access to the program folder, files, folder counts and child processes, mostly as input
// streams that callers can read alike. EntryCount turns a listing failure into 0, which is why the
// folder count has no error path. The command helpers judge a run by what it printed before they
// look at its run error.
std::size_t EntryCount(const std::string& path) {
  auto list = files::ListDirectory(path);
  return list ? list->size() : 0;
}

}  // namespace

Result<std::string> Env::GetExeDir(const std::vector<std::string>& args) const {
  if (args.empty() || args[0].empty()) return Fail(exception::New(kUnableToGetExeDirectory));
  std::error_code ec;
  // A relative program path is resolved against the current directory, so the answer depends on
  // where the process stands when this is called. The error_code form reports failure without
  // throwing.
  auto absolute = std::filesystem::absolute(NativePath(args[0]), ec);
  if (ec) return Fail(exception::New(kUnableToGetExeDirectory, files::FileError("abs", args[0], ec)));
  return PathText(absolute.parent_path());
}

Result<std::unique_ptr<std::istream>> Env::GetFileReader(const std::string& path) const {
  auto in = std::make_unique<std::ifstream>(NativePath(path), std::ios::binary);
  if (!*in) {
    // The stream gives no reason for failing, so one is inferred: an existing path reads as
    // permission denied, any other as not found.
    return Fail(files::FileError("open", path, std::make_error_code(files::Exists(path) ? std::errc::permission_denied
                                                                                        : std::errc::no_such_file_or_directory)));
  }
  return std::unique_ptr<std::istream>(std::move(in));
}

Result<std::unique_ptr<std::istream>> Env::GetCommandReader(const std::string& command,
                                                            const std::vector<std::string>& args) const {
  platform::CapturedRun run = platform::Current().launcher->RunCaptured(command, args);
  // Output on stdout wins, even when the command also wrote to stderr or reported a run error.
  if (!run.out.empty()) return std::unique_ptr<std::istream>(new std::istringstream(run.out));
  if (run.err.empty()) {
    if (run.runError) return Fail(*run.runError);
    return std::unique_ptr<std::istream>(new std::istringstream(run.out));
  }
  return Fail(run.err);
}

std::unique_ptr<std::istream> Env::GetDirectoryFileCount(const std::string& pathFormat,
                                                         const std::vector<std::vector<std::string>>& argLists) const {
  std::string out;
  // Without lists the format is taken as the literal path, with no placeholders filled.
  if (argLists.empty()) {
    out = pathFormat + " " + std::to_string(EntryCount(pathFormat)) + "\n";
    return std::make_unique<std::istringstream>(out);
  }
  // The first list sets the number of lines; surplus elements of longer lists are ignored. With
  // "/d/%s/%s" and the lists {a, b} and {x, y}, the first line is "/d/a/x a x " followed by the
  // count.
  for (std::size_t i = 0; i < argLists[0].size(); ++i) {
    std::vector<fmt::Arg> fill;
    std::string line;
    for (const auto& list : argLists) {
      // A shorter list leaves its placeholder unfilled, as a missing argument prints.
      if (i < list.size()) fill.emplace_back(list[i]);
    }
    std::string path;
    fmt::Append(path, pathFormat, fill);
    line = path + " ";
    for (const auto& list : argLists) {
      if (i < list.size()) line += list[i] + " ";
    }
    out += line + std::to_string(EntryCount(path)) + "\n";
  }
  return std::make_unique<std::istringstream>(out);
}

Result<std::string> Env::ExecuteBash(const std::string& command) const {
  platform::CapturedRun run = platform::Current().launcher->RunCaptured("bash", {"-c", command});
  if (run.out.empty() && run.err.empty()) {
    if (run.runError) return Fail(*run.runError);
    return std::string();
  }
  // Text on stderr alone makes this a failure carrying that text, whatever runError holds.
  if (run.out.empty()) return Fail(run.err);
  return std::string(TrimSpaceASCII(run.out));
}

}  // namespace wd::env
