// The floor of a health check on Windows: the least that any run which finds the installation and
// reports to the agent service must do. It starts, loads WinHTTP, reads the Korvalis service's
// command line from the registry and sends the watchdog's two reports (the run summary, then the
// status record) with their headers and the given body sizes, then ends. bench/run times it
// against the watchdog's health check.
//
//   health_floor.exe <agent service URL>/<endpoint id> <run summary bytes> <status record bytes>
//
// Exit status 0 when the command line was read and both reports were answered 200; 1 otherwise.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The headers the watchdog sends with each report, in its order.
constexpr const wchar_t* kRunSummaryHeaders =
    L"Content-Type: text/plain\r\n"
    L"Orventa-Plugin-Path: /agentError\r\n"
    L"Orventa-Plugin-Broker-Path: /agentError\r\n"
    L"X-Request-Id: tarvex-watchdog Transaction\r\n"
    L"Orventa-Plugin-Persist-Data: false\r\n"
    L"Orventa-Plugin-Force-Send: true\r\n"
    L"Orventa-Platform-Message: true\r\n"
    L"Orventa-Agent-OS: windows\r\n"
    L"Orventa-Agent-Version: \r\n"
    L"Orventa-AgentCore-Version: \r\n";
constexpr const wchar_t* kStatusRecordHeaders =
    L"Content-Type: application/json\r\n"
    L"Orventa-Plugin-Path: /watchdog\r\n"
    L"Orventa-Plugin-Broker-Path: /watchdog\r\n"
    L"X-Request-Id: 00000000-0000-4000-8000-000000000000\r\n"
    L"Orventa-Plugin-Persist-Data: false\r\n"
    L"Orventa-Plugin-Force-Send: true\r\n"
    L"Orventa-Platform-Message: true\r\n"
    L"Orventa-Agent-OS: windows\r\n"
    L"Orventa-Agent-Version: \r\n"
    L"Orventa-AgentCore-Version: \r\n";

struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
};

bool ReadImagePath() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Korvalis", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  wchar_t value[2048];
  DWORD bytes = sizeof value;
  DWORD type = 0;
  const LSTATUS st = ::RegQueryValueExW(key, L"ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
  ::RegCloseKey(key);
  return st == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
}

// One POST on the connection, its answer read to the end; the status code, or 0 on a failure.
DWORD Post(HINTERNET connection, const std::wstring& path, const wchar_t* headers, std::string body) {
  Handle request{::WinHttpOpenRequest(connection, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, 0)};
  if (request.h == nullptr) return 0;
  const auto length = static_cast<DWORD>(body.size());
  if (!::WinHttpSendRequest(request.h, headers, static_cast<DWORD>(-1L), body.data(), length, length, 0) ||
      !::WinHttpReceiveResponse(request.h, nullptr)) {
    return 0;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  char buffer[4096];
  for (DWORD read = 0; ::WinHttpReadData(request.h, buffer, sizeof buffer, &read) && read > 0;) {
  }
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: health_floor <agent service URL>/<endpoint id> <run summary bytes> <status record bytes>\n",
               stderr);
    return 2;
  }
  if (!ReadImagePath()) {
    std::fputs("health_floor: cannot read the Korvalis service's ImagePath\n", stderr);
    return 1;
  }
  const std::wstring base = argv[1];
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256];
  wchar_t path[2048];
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  if (!::WinHttpCrackUrl(base.c_str(), 0, 0, &parts)) {
    std::fputs("health_floor: not a URL\n", stderr);
    return 2;
  }
  Handle session{::WinHttpOpen(L"health_floor", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0)};
  if (session.h == nullptr) return 1;
  Handle connection{::WinHttpConnect(session.h, host, parts.nPort, 0)};
  if (connection.h == nullptr) return 1;
  const std::wstring prefix(path, parts.dwUrlPathLength);
  const DWORD summary = Post(connection.h, prefix + L"/agentError", kRunSummaryHeaders,
                             std::string(std::wcstoul(argv[2], nullptr, 10), 'x'));
  const DWORD record = Post(connection.h, prefix + L"/watchdog", kStatusRecordHeaders,
                            std::string(std::wcstoul(argv[3], nullptr, 10), 'x'));
  if (summary != 200 || record != 200) {
    std::fprintf(stderr, "health_floor: the reports were answered %lu and %lu\n", summary, record);
    return 1;
  }
  return 0;
}
