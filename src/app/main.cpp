// Process entry of the watchdog. The actions arrive with the run-control work; until then the
// program only answers "Version" and says plainly that it performs no action.
#include <cstdio>
#include <cwchar>

#include "platform/win32/win32.h"

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wcscmp(argv[1], L"Version") == 0) {
    std::fputs(R"({"name":"tarvex-watchdog-plugin.exe","file_version":"1.0.264.0","product_version":"1.0.264"})",
               stdout);
    return 0;
  }
  std::fputs("tarvex-watchdog-plugin.exe 1.0.264: no action is available in this build yet\n", stderr);
  return 0;
}
