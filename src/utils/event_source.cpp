// Registering and removing the event source of the watchdog's message table.
#include "utils/event_source.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/platform.h"

namespace wd::utils {
namespace {

using platform::RegistryView;

constexpr std::string_view kMessageFileValue = "EventMessageFile";
constexpr std::string_view kTypesSupportedValue = "TypesSupported";
// HKLM\SYSTEM is one key in both views.
constexpr RegistryView kView = RegistryView::kDefault;

std::string SourceKey(std::string_view name) { return std::string(kApplicationEventLogKey) + "\\" + std::string(name); }

/// The name as a log line can show it: a NUL written as "\0".
std::string Shown(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\0') out += "\\0";
    else out += c;
  }
  return out;
}

/// A name that would make another key than the source's own, or no key at all.
bool UnsafeName(std::string_view name) {
  return name.empty() || name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos;
}

std::string Refusal(std::string_view name, std::string_view what) {
  if (name.empty()) return std::string(what) + ": the event source name is empty";
  return std::string(what) + ": the event source name \"" + Shown(name) + "\" holds a backslash or a NUL";
}

/// The message files a registration names: one path, or several separated by semicolons.
std::vector<std::string> MessageFiles(std::string_view value) {
  std::vector<std::string> out;
  for (const std::string& part : SplitAt(value, ';')) {
    const std::string_view trimmed = TrimSpaceASCII(part);
    if (!trimmed.empty()) out.push_back(platform::ExpandEnvironmentText(trimmed));
  }
  return out;
}

/// Windows compares file names without regard to letter case; doubled separators and "." parts
/// name the same file.
bool SameFile(std::string_view a, std::string_view b) {
  return EqualFoldASCII(PathText(NativePath(a).lexically_normal()), PathText(NativePath(b).lexically_normal()));
}

bool IsOneOf(std::string_view file, std::span<const std::string> programs) {
  return std::any_of(programs.begin(), programs.end(),
                     [&](const std::string& program) { return !program.empty() && SameFile(file, program); });
}

/// The registered message file value: text, or none (no key or value, or a value that is not text).
struct Registration {
  bool keyExists = false;
  std::optional<std::string> messageFile;
};

Result<Registration> ReadRegistration(std::string_view name) {
  platform::Registry& registry = *platform::Current().registry;
  const std::string key = SourceKey(name);
  auto value = registry.ReadString(key, kMessageFileValue, kView);
  if (value) return Registration{true, *value};
  if (value.error().Code() == 13) return Registration{true, std::nullopt};  // not text: no usable file
  if (value.error().Code() != 2) return Fail(value.error());
  // Value or key missing: which one decides between "not registered" and "registered without a file".
  auto listed = registry.ListValues(key, kView);
  if (listed) return Registration{true, std::nullopt};
  if (listed.error().Code() == 2) return Registration{false, std::nullopt};
  return Fail(listed.error());
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace

EventSourceResult RegisterEventMessageSource(std::string_view sourceName, std::string_view programPath) {
  using enum EventSourceOutcome;
  if (UnsafeName(sourceName)) return {kRefusedName, Refusal(sourceName, "Event source not registered")};
  const std::string failed = "Unable to register event source " + Quoted(sourceName) + ": ";
  if (programPath.empty()) return {kFailed, failed + "the program's own path is unknown"};

  auto found = ReadRegistration(sourceName);
  if (!found) return {kFailed, failed + found.error().Message()};
  if (found->messageFile) {
    const std::vector<std::string> named = MessageFiles(*found->messageFile);
    const std::string program(programPath);
    if (std::any_of(named.begin(), named.end(), [&](const std::string& f) { return SameFile(f, program); })) {
      return {kAlreadyRegistered,
              "Event source " + Quoted(sourceName) + " is already registered with message file " + *found->messageFile};
    }
    if (std::any_of(named.begin(), named.end(), [](const std::string& f) { return files::Exists(f); })) {
      return {kKeptForOther, "Event source " + Quoted(sourceName) +
                                 " is registered for another message file, left as it is: " + *found->messageFile};
    }
  }

  platform::Registry& registry = *platform::Current().registry;
  const std::string key = SourceKey(sourceName);
  if (auto st = registry.CreateKey(key, kView); !st) return {kFailed, failed + st.error().Message()};
  if (auto st = registry.WriteString(key, kMessageFileValue, programPath, kView, /*expand=*/true); !st) {
    return {kFailed, failed + st.error().Message()};
  }
  if (auto st = registry.WriteDword(key, kTypesSupportedValue, kEventTypesSupported, kView); !st) {
    return {kFailed, failed + st.error().Message()};
  }
  return {kRegistered, "Event source " + Quoted(sourceName) + " registered in the Application log with message file " +
                           std::string(programPath)};
}

EventSourceResult RemoveEventMessageSource(std::string_view sourceName, std::span<const std::string> programPaths) {
  using enum EventSourceOutcome;
  if (UnsafeName(sourceName)) return {kRefusedName, Refusal(sourceName, "Event source registration not removed")};
  const std::string failed = "Unable to remove event source " + Quoted(sourceName) + ": ";

  auto found = ReadRegistration(sourceName);
  if (!found) return {kFailed, failed + found.error().Message()};
  if (!found->keyExists) return {kNotRegistered, "Event source " + Quoted(sourceName) + " is not registered"};
  const std::vector<std::string> named = found->messageFile ? MessageFiles(*found->messageFile)
                                                            : std::vector<std::string>{};
  const bool ours = !named.empty() && std::all_of(named.begin(), named.end(), [&](const std::string& f) {
    return IsOneOf(f, programPaths);
  });
  if (!ours) {
    return {kKeptForOther, "Event source " + Quoted(sourceName) +
                               " is registered for another message file, left as it is: " +
                               found->messageFile.value_or("none")};
  }
  // Only what the registration wrote is taken back: the key goes when it holds nothing else, else
  // just the two values, and whatever another product put beside them stays.
  platform::Registry& registry = *platform::Current().registry;
  const std::string key = SourceKey(sourceName);
  auto values = registry.ListValues(key, kView);
  if (!values) return {kFailed, failed + values.error().Message()};
  auto subkeys = registry.ListSubkeys(key, kView);
  if (!subkeys) return {kFailed, failed + subkeys.error().Message()};
  const bool onlyOurs = subkeys->empty() && std::all_of(values->begin(), values->end(), [](const auto& v) {
    return EqualFoldASCII(v.name, kMessageFileValue) || EqualFoldASCII(v.name, kTypesSupportedValue);
  });
  if (onlyOurs) {
    if (auto st = registry.DeleteKey(key, kView); !st) return {kFailed, failed + st.error().Message()};
    return {kRemoved, "Event source " + Quoted(sourceName) + " removed from the Application log"};
  }
  for (std::string_view value : {kMessageFileValue, kTypesSupportedValue}) {
    if (auto st = registry.DeleteValue(key, value, kView); !st && st.error().Code() != 2) {
      return {kFailed, failed + st.error().Message()};
    }
  }
  return {kValuesRemoved, "Event source " + Quoted(sourceName) +
                              ": its message file and types removed, the key kept for its other entries"};
}

}  // namespace wd::utils
