// Exception records and their printed forms.
#include "common/exception/exception.h"

#include <cstdio>

#include "platform/stack.h"

namespace wd::exception {
namespace {

// Builds errors that carry a call stack and optional key-value data, and prints them in several
// levels of detail. New captures the stack at creation, WithData makes a new error with the data
// attached, and Print walks the chain of inner errors. The limit counts the creating function's
// entry too, so at most 31 raw frames follow it.
constexpr int kMaxCallers = 32;

ExceptionInfo Capture(const std::source_location& where) {
  ExceptionInfo info;
  info.callers.push_back({where.function_name(), where.file_name(), static_cast<int>(where.line()), 0});
  // Skip New itself and the frame of the creating function, which the first entry already names.
  for (std::uintptr_t a : platform::CaptureStack(2, kMaxCallers - 1)) {
    if (info.callers.size() >= kMaxCallers) break;
    // Just the address is kept here; Frame prints it in place of the missing name.
    info.callers.push_back({"", "", 0, a});
  }
  return info;
}

std::string Frame(const StackFrame& f) {
  std::string function = f.function;
  std::string file = f.file.empty() ? "?" : f.file;
  if (function.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(f.address));
    function = buf;
  }
  // A frame with only address 0x1a2b prints that address as the function and "?:0" as its place.
  return "\t\t" + function + "\n\t" + file + ":" + std::to_string(f.line) + "\n";
}

}  // namespace

Error New(std::string code, const std::optional<Error>& inner, std::source_location where) {
  return Error::WithException(std::move(code), inner ? &*inner : nullptr, Capture(where));
}

Error New(std::string code, const Error& inner, std::source_location where) {
  return Error::WithException(std::move(code), &inner, Capture(where));
}

Error WithData(const Error& e, std::map<std::string, std::string> data) {
  // An error without exception details gets an empty record, hence no callers. Existing data is
  // replaced, not merged, while message, callers and inner error are kept.
  ExceptionInfo info = e.Exception() != nullptr ? *e.Exception() : ExceptionInfo{};
  info.data = std::move(data);
  return Error::WithException(e.Message(), e.Inner(), std::move(info));
}

std::string Print(const Error& e, Verb verb) {
  if (verb == Verb::kOther) return "";
  const ExceptionInfo* info = e.Exception();
  if (info == nullptr) return e.Message();
  std::string out = e.Message() + "\n";
  if (verb == Verb::kString) return out;
  if (!info->data.empty()) {
    // Printed as a map value is: map[key:value key:value], keys in order.
    out += "\tdata-map[";
    bool first = true;
    for (const auto& [k, v] : info->data) {
      if (!first) out += ' ';
      first = false;
      out += k + ":" + v;
    }
    out += "]\n";
  }
  for (std::size_t i = 0; i < info->callers.size(); ++i) {
    out += Frame(info->callers[i]);
    // This verb shows just the first caller, the creating function for errors made by New.
    if (verb == Verb::kValue) break;
  }
  // Inner errors print with the same verb, so their detail matches the outer one.
  if (e.Inner() != nullptr) out += Print(*e.Inner(), verb) + "\n";
  return out;
}

}  // namespace wd::exception
