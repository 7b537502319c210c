// The fake registry.
#include "fakes/fake_registry.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "platform/fault_plan.h"

namespace wd::fakes {
namespace {

using platform::RegistryView;

/// What Windows answers when the device fails a write (ERROR_IO_DEVICE).
Error InjectedIoError() { return Error("The request could not be performed because of an I/O device error.", 1117); }

// Drops backslashes at both ends and leaves inner ones and the letter case alone:
// "\Software\Tool\" becomes "Software\Tool". The recorded calls and the fault names use this form,
// so they show the key as the caller spelled it.
std::string Trim(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return std::string(key);
}

const char* ViewName(RegistryView v) { return v == RegistryView::k32 ? "32" : v == RegistryView::k64 ? "64" : "default"; }

// Used for a missing key and a missing value alike, so the code does not tell a caller which of
// the two was absent.
Error NotFound() { return Error("The system cannot find the file specified.", 2); }

}  // namespace

// Gives the one path under which a key is stored, so every lookup in keys_ and denied_ must go
// through it. In the 32-bit view "Software\Tool" becomes "software\wow6432node\tool"; the other
// views only lower the case. A path already under wow6432node is not redirected again.
std::string FakeRegistry::Resolve(std::string_view key, RegistryView view) {
  std::string k = Trim(key);
  std::string lower = ToLowerASCII(k);
  // The trailing backslash in the test keeps a key such as "softwarex" from being taken for a part
  // of SOFTWARE.
  if (view == RegistryView::k32 && (lower == "software" || lower.rfind("software\\", 0) == 0) &&
      lower.rfind("software\\wow6432node", 0) != 0 && lower.rfind("software\\classes", 0) != 0) {
    // Classes is shared on current Windows; the rest of SOFTWARE is redirected.
    lower = lower == "software" ? "software\\wow6432node" : "software\\wow6432node" + lower.substr(8);
  }
  return lower;
}

// Expects a path from Resolve. The pointer leads into the stored table, so writing through it
// changes the registry itself; null means there is no such key.
FakeRegistry::Key* FakeRegistry::Find(const std::string& resolved) {
  auto it = keys_.find(resolved);
  return it == keys_.end() ? nullptr : &it->second;
}
const FakeRegistry::Key* FakeRegistry::Find(const std::string& resolved) const {
  auto it = keys_.find(resolved);
  return it == keys_.end() ? nullptr : &it->second;
}

// Matches the exact path only, so denying a key leaves its subkeys open. The callers ask this
// before looking for the key, so a denied key answers with its code whether or not it exists.
std::optional<Error> FakeRegistry::Denied(const std::string& resolved) const {
  auto it = denied_.find(resolved);
  if (it == denied_.end()) return std::nullopt;
  return Error("Access is denied.", it->second);
}

// The access argument is recorded but has no influence on the answer; a test checks it through
// calls.
Result<std::string> FakeRegistry::ReadString(std::string_view key, std::string_view value, RegistryView view,
                                             std::uint32_t access, bool* expandable) {
  // Recorded before any check, so a read that fails is on record too.
  calls.push_back("ReadString " + std::string(ViewName(view)) + " " + Trim(key) + " " + std::string(value) + " " +
                  std::to_string(access));
  const std::string r = Resolve(key, view);
  if (auto d = Denied(r)) return Fail(*d);
  const Key* k = Find(r);
  if (k == nullptr) return Fail(NotFound());
  for (const auto& v : k->values) {
    if (!EqualFoldASCII(v.name, value)) continue;
    // A value of another type is an error of its own, 13, and not a missing value.
    if (v.type != 1 && v.type != 2) return Fail("The data is invalid.", 13);
    // Set only when a string is returned; on failure the caller's variable keeps its old content.
    // Expandable text is handed back as stored, with its variables unexpanded.
    if (expandable != nullptr) *expandable = v.type == 2;
    return v.data;
  }
  return Fail(NotFound());
}

// An injected fault returns before the call is recorded, so it leaves no trace in calls, whereas a
// denied write or one to a missing key does.
Status FakeRegistry::WriteString(std::string_view key, std::string_view value, std::string_view data,
                                 RegistryView view, bool expand) {
  if (platform::FaultInjected("registry write", Trim(key) + " " + std::string(value))) return Fail(InjectedIoError());
  calls.push_back("WriteString " + std::string(ViewName(view)) + " " + Trim(key) + " " + std::string(value));
  const std::string r = Resolve(key, view);
  if (auto d = Denied(r)) return Fail(*d);
  Key* k = Find(r);
  // Writing does not create the key; CreateKey has to come first.
  if (k == nullptr) return Fail(NotFound());
  std::uint32_t type = expand ? 2u : 1u;
  // An existing value is overwritten together with its type but keeps the name's first letter
  // case. A new one goes to the end, so values list in the order they were added.
  for (auto& v : k->values) {
    if (EqualFoldASCII(v.name, value)) {
      v.type = type;
      v.data = std::string(data);
      return Ok();
    }
  }
  k->values.push_back({std::string(value), type, std::string(data)});
  return Ok();
}

Result<std::uint32_t> FakeRegistry::ReadDword(std::string_view key, std::string_view value, RegistryView view) {
  calls.push_back("ReadDword " + std::string(ViewName(view)) + " " + Trim(key) + " " + std::string(value));
  const std::string r = Resolve(key, view);
  if (auto d = Denied(r)) return Fail(*d);
  const Key* k = Find(r);
  if (k == nullptr) return Fail(NotFound());
  for (const auto& v : k->values) {
    if (!EqualFoldASCII(v.name, value)) continue;
    // The size check comes first because the loop below reads exactly four bytes.
    if (v.type != 4 || v.data.size() != 4) return Fail("The data is invalid.", 13);
    std::uint32_t number = 0;
    // The lowest byte is stored first, so reading runs from the last to the first: 78 56 34 12
    // gives 0x12345678. The cast to unsigned char keeps bytes of 0x80 and above from being
    // sign-extended.
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(v.data[static_cast<std::size_t>(i)]);
    return number;
  }
  return Fail(NotFound());
}

Status FakeRegistry::WriteDword(std::string_view key, std::string_view value, std::uint32_t data, RegistryView view) {
  if (platform::FaultInjected("registry write", Trim(key) + " " + std::string(value))) return Fail(InjectedIoError());
  calls.push_back("WriteDword " + std::string(ViewName(view)) + " " + Trim(key) + " " + std::string(value));
  const std::string r = Resolve(key, view);
  if (auto d = Denied(r)) return Fail(*d);
  Key* k = Find(r);
  if (k == nullptr) return Fail(NotFound());
  std::string bytes;
  // Low byte first, as ReadDword expects: 258 is stored as 02 01 00 00.
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((data >> (8 * i)) & 0xFF);
  for (auto& v : k->values) {
    if (EqualFoldASCII(v.name, value)) {
      v.type = 4;
      v.data = std::move(bytes);
      return Ok();
    }
  }
  k->values.push_back({std::string(value), 4, std::move(bytes)});
  return Ok();
}

// Only the full path is checked for a denial, not the parents made on the way. The call is not
// recorded in calls, and creating a key that exists succeeds without touching it.
Status FakeRegistry::CreateKey(std::string_view key, RegistryView view) {
  if (platform::FaultInjected("registry create key", Trim(key))) return Fail(InjectedIoError());
  const std::string r = Resolve(key, view);
  if (auto d = Denied(r)) return Fail(*d);
  // Parents come into being with the key, as RegCreateKeyExW makes them. Each key keeps its own
  // name in the letter case first given, for listings.
  std::vector<std::string> given;
  std::string original = Trim(key);
  for (std::size_t b = 0;;) {
    std::size_t e = original.find('\\', b);
    given.push_back(original.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  // Walks the resolved path and pairs each part with the caller's spelling. For "Software\Tool" in
  // the 32-bit view, wow6432node has no counterpart, so it takes its fixed spelling and next stays
  // at 1, where "Tool" is then found.
  std::size_t next = 0;
  for (std::size_t b = 0;;) {
    std::size_t e = r.find('\\', b);
    std::string part = r.substr(b, e == std::string::npos ? std::string::npos : e - b);
    std::string shown = part == "wow6432node" ? "WOW6432Node" : part;
    // Searching from next and not from the start gives repeated names their own spelling: in "A\a"
    // the first part shows as "A" and the second as "a".
    for (std::size_t i = next; i < given.size(); ++i) {
      if (ToLowerASCII(given[i]) == part) {
        shown = given[i];
        next = i + 1;
        break;
      }
    }
    std::string prefix = r.substr(0, e);
    // An existing key keeps its values and the name it was first given.
    if (!keys_.count(prefix)) keys_[prefix] = Key{shown, {}};
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return Ok();
}

Result<std::vector<std::string>> FakeRegistry::ListSubkeys(std::string_view key, RegistryView view) {
  calls.push_back("ListSubkeys " + std::string(ViewName(view)) + " " + Trim(key));
  const std::string r = Resolve(key, view);
  if (auto d = Denied(r)) return Fail(*d);
  if (Find(r) == nullptr) return Fail(NotFound());
  std::vector<std::string> names;
  // The added backslash keeps "software\toolbox" from counting as a subkey of "software\tool".
  const std::string prefix = r + "\\";
  for (const auto& [path, k] : keys_) {
    if (path.rfind(prefix, 0) != 0) continue;
    std::string rest = path.substr(prefix.size());
    // Deeper keys can be skipped without losing a level, because CreateKey gives every parent an
    // entry of its own.
    if (rest.find('\\') != std::string::npos) continue;
    names.push_back(k.name);  // in the 64-bit view WOW6432Node shows as an ordinary subkey, as on Windows
  }
  return names;
}

// Not recorded in calls. A key without values gives an empty list, a missing key an error.
Result<std::vector<platform::RegistryValueInfo>> FakeRegistry::ListValues(std::string_view key, RegistryView view) {
  const std::string r = Resolve(key, view);
  if (auto d = Denied(r)) return Fail(*d);
  const Key* k = Find(r);
  if (k == nullptr) return Fail(NotFound());
  std::vector<platform::RegistryValueInfo> out;
  for (const auto& v : k->values) out.push_back({v.name, v.type});
  return out;
}

Status FakeRegistry::DeleteKey(std::string_view key, RegistryView view) {
  if (platform::FaultInjected("registry delete key", Trim(key))) return Fail(InjectedIoError());
  calls.push_back("DeleteKey " + std::string(ViewName(view)) + " " + Trim(key));
  const std::string r = Resolve(key, view);
  if (auto d = Denied(r)) return Fail(*d);
  if (Find(r) == nullptr) return Fail(NotFound());
  // Subkeys must be deleted first, deepest ones foremost. The key's own values are no obstacle and
  // go with it.
  const std::string prefix = r + "\\";
  for (const auto& [path, k] : keys_) {
    if (path.rfind(prefix, 0) == 0) return Fail("Access is denied.", 5);  // subkeys left: Windows refuses
  }
  keys_.erase(r);
  return Ok();
}

Status FakeRegistry::DeleteValue(std::string_view key, std::string_view value, RegistryView view) {
  if (platform::FaultInjected("registry delete value", Trim(key) + " " + std::string(value))) return Fail(InjectedIoError());
  calls.push_back("DeleteValue " + std::string(ViewName(view)) + " " + Trim(key) + " " + std::string(value));
  const std::string r = Resolve(key, view);
  if (auto d = Denied(r)) return Fail(*d);
  Key* k = Find(r);
  if (k == nullptr) return Fail(NotFound());
  const auto at = std::find_if(k->values.begin(), k->values.end(), [&](const Value& v) { return EqualFoldASCII(v.name, value); });
  if (at == k->values.end()) return Fail(NotFound());
  k->values.erase(at);
  return Ok();
}

// Writes are already in the table, so this changes no data; it lets a test see that a flush was
// asked for. An injected fault returns before the count, so flushes holds successful ones only.
Status FakeRegistry::Flush() {
  if (platform::FaultInjected("registry flush", "HKLM")) return Fail(InjectedIoError());
  ++flushes;
  calls.push_back("Flush");
  return Ok();
}

// Lets a test lay down a value of any type, making the key and its parents through CreateKey and
// adding nothing to calls. The data is stored as given, so a number (type 4) must come as four
// bytes, lowest first.
void FakeRegistry::Put(std::string_view key, std::string_view value, std::string data, RegistryView view,
                       std::uint32_t type) {
  (void)CreateKey(key, view);
  Key* k = Find(Resolve(key, view));
  for (auto& v : k->values) {
    if (EqualFoldASCII(v.name, value)) {
      v.type = type;
      v.data = std::move(data);
      return;
    }
  }
  k->values.push_back({std::string(value), type, std::move(data)});
}

// Ignores denials and records nothing, so a test can check the outcome without changing what it
// observes.
bool FakeRegistry::HasKey(std::string_view key, RegistryView view) const { return Find(Resolve(key, view)) != nullptr; }

// The view is resolved here: denying "Software\Tool" in the 32-bit view leaves the same key open
// in the 64-bit one. Denying a key again replaces its code.
void FakeRegistry::DenyKey(std::string_view key, RegistryView view, std::int64_t code) {
  denied_[Resolve(key, view)] = code;
}

}  // namespace wd::fakes
