// Event log facility: RegisterEventSourceW on the local machine, one ReportEventW per entry.
#include <memory>
#include <string>

#include "platform/win32/backends_system.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

namespace wd::platform {
namespace {

using win32::LastError;
using win32::SystemError;
using win32::UniqueEventSource;
using win32::Widen;

class Win32EventSource final : public EventSource {
 public:
  explicit Win32EventSource(UniqueEventSource handle) : handle_(std::move(handle)) {}

  Status Report(std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                const std::optional<std::vector<std::uint8_t>>& userSid, std::string_view message) override {
    if (!handle_) return Fail(SystemError("event source already deregistered", ERROR_INVALID_HANDLE));
    PSID sid = nullptr;
    if (userSid) {
      // ReportEventW reads the SID through its own length field; never hand it bytes that do not
      // hold a whole, valid SID.
      sid = const_cast<std::uint8_t*>(userSid->data());
      if (userSid->size() < 8 || !::IsValidSid(sid) || ::GetLengthSid(sid) > userSid->size()) {
        return Fail(SystemError("invalid user SID", ERROR_INVALID_PARAMETER));
      }
    }
    const std::wstring text = Widen(message);
    const wchar_t* strings[] = {text.c_str()};
    // Wine's event log is a stub: it returns TRUE and only traces the entry on the debug channel.
    if (!::ReportEventW(handle_.get(), type, category, eventId, sid, 1, 0, strings, nullptr)) {
      return Fail(LastError());
    }
    return Ok();
  }

  Status Deregister() override {
    if (!handle_) return Ok();  // already done
    if (!handle_.reset()) return Fail(LastError());
    return Ok();
  }

 private:
  UniqueEventSource handle_;
};

class Win32EventLogImpl final : public EventLog {
 public:
  Result<std::unique_ptr<EventSource>> Register(std::string_view sourceName) override {
    if (sourceName.find('\0') != std::string_view::npos) {
      return Fail(SystemError("event source name contains a NUL", ERROR_INVALID_PARAMETER));
    }
    UniqueEventSource handle(::RegisterEventSourceW(nullptr, Widen(sourceName).c_str()));
    if (!handle) return Fail(LastError());
    return std::make_unique<Win32EventSource>(std::move(handle));
  }
};

}  // namespace

EventLog& Win32EventLog() {
  static Win32EventLogImpl eventLog;
  return eventLog;
}

}  // namespace wd::platform
