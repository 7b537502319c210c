// The program's message table as the event viewer reads it: FormatMessageW on the built program
// loaded as a data file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"
#include "utils/eventlog.h"

namespace wd {
namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

std::string ProgramPath() {
  std::string path = std::string("Z:") + WD_PROGRAM_PATH;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

struct LibraryTraits {
  using Handle = HMODULE;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Close(Handle h) noexcept { return ::FreeLibrary(h) != FALSE; }
};

/// The message's text with `insertion` as its one insertion string, or the system's error code.
std::pair<std::string, DWORD> Format(HMODULE module, DWORD id, const std::string& insertion) {
  const std::wstring text = Widen(insertion);
  const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(text.c_str())};
  wchar_t* out = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id, 0,
      reinterpret_cast<wchar_t*>(&out), 0, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
  if (n == 0) return {std::string(), ::GetLastError()};
  std::string result = Narrow(std::wstring_view(out, n));
  ::LocalFree(out);
  return {result, 0};
}

TEST(EventMessages, TheProgramGivesEachCatalogueEntryItsTextByItsIdentifier) {
  platform::win32::UniqueHandle<LibraryTraits> module(
      ::LoadLibraryExW(Widen(ProgramPath()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(module) << "LoadLibraryExW " << ProgramPath() << ": " << ::GetLastError();

  for (const utils::EventDefinition& event : utils::EventCatalogue()) {
    const std::pair<std::uint32_t, std::string> entries[] = {
        {event.problemID, std::string(event.problemMessage)},
        {utils::OkID(event.problemID), std::string(event.okMessage)},
        {utils::ResolvedID(event.problemID), utils::ResolvedMessage(event.problemID)},
    };
    for (const auto& [id, text] : entries) {
      SCOPED_TRACE(id);
      EXPECT_EQ(Format(module.get(), id, text), std::make_pair(text, DWORD{0}));
    }
  }
  // The text is taken as it is: percent signs and line breaks in it are not read as inserts.
  EXPECT_EQ(Format(module.get(), 5001, "100% \"done\" %1\r\nnext").first, "100% \"done\" %1\r\nnext");

  // Numbers outside the catalogue, and a catalogue number with severity bits, have no message.
  for (DWORD id : {5000u, 5011u, 5143u, 9001u, 9144u, 0x40001389u, 0xC0001389u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Format(module.get(), id, "x").second, static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  }
}

}  // namespace
}  // namespace wd
