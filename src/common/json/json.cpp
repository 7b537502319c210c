// JSON files and streams.
#include "common/json/json.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "platform/durable_file.h"
#include "platform/fault_plan.h"

namespace wd::json {
namespace detail {

// Moves JSON between files, text and parsed values. On the way in, ReadAllBytes fetches the file
// and ParseFirst repairs its UTF-8, checks its depth and parses one value, which the templates of
// the header then decode. On the way out, EncodeAny walks a parsed value into a Writer, and
// finished bytes go to disk through one of two functions, either over the old file or as a whole
// replacement. The file and parsing functions wrap each failure in a record whose text is a fixed
// code and whose cause, where there is one, is the underlying reason.
std::string KindOf(const Value& v) {
  switch (v.type()) {
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::object: return "object";
    case Value::value_t::array: return "array";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number " + v.dump();
    default: return "null";
  }
}

// An empty path stands for the outermost value. With path "A.b" and type "int", a string gives
// "json: cannot unmarshal string into Go struct field A.b of type int".
Error TypeError(const Value& v, std::string_view goType, std::string_view path) {
  std::string msg = "json: cannot unmarshal " + KindOf(v) + " into Go ";
  msg += path.empty() ? "value" : "struct field " + std::string(path);
  msg += " of type " + std::string(goType);
  return Error(msg);
}

Status EncodeAny(Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: w.Null(); break;
    case Value::value_t::boolean: w.Bool(v.get<bool>()); break;
    case Value::value_t::string: w.String(v.get_ref<const std::string&>()); break;
    case Value::value_t::number_integer: w.Int(v.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: w.Uint(v.get<std::uint64_t>()); break;
    case Value::value_t::number_float: return Encode(w, v.get<double>());
    case Value::value_t::array:
      w.BeginArray();
      for (const auto& e : v) {
        // A failure leaves the array open in the output, so text written up to then is unusable;
        // Marshal drops it and returns the error.
        if (Status st = EncodeAny(w, e); !st) return st;
      }
      w.EndArray();
      break;
    case Value::value_t::object: {
      // Written as Go writes a map: keys in byte order.
      std::map<std::string, const Value*> sorted;
      // The map holds pointers into `v`, so no nested value is copied for the sorting.
      for (const auto& [k, e] : v.items()) sorted[k] = &e;
      w.BeginObject();
      for (const auto& [k, e] : sorted) {
        w.Key(k);
        if (Status st = EncodeAny(w, *e); !st) return st;
      }
      w.EndObject();
      break;
    }
    default: w.Null();
  }
  return Ok();
}

}  // namespace detail

namespace {


// Replaces every byte that is not part of valid UTF-8 by U+FFFD (only copies when needed).
std::string_view SanitizeUtf8(std::string_view in, std::string& storage) {
  char32_t cp = 0;
  auto valid = [&](std::size_t i) { return DecodeUtf8(in, i, cp); };
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t n = valid(i);
    if (n == 0) break;
    i += n;
  }
  // The usual, valid text is returned without a copy. Otherwise the result views `storage`, so the
  // caller has to keep both `in` and `storage` alive while using it.
  if (i == in.size()) return in;
  storage.assign(in.substr(0, i));
  while (i < in.size()) {
    std::size_t n = valid(i);
    if (n == 0) {
      // One replacement is written for each bad byte: "a", FF, FE, "b" becomes "a", two U+FFFD and
      // "b".
      AppendUtf8(storage, kReplacementChar);
      ++i;
    } else {
      storage.append(in.substr(i, n));
      i += n;
    }
  }
  return storage;
}

// The nesting depth of the first value, scanning brackets outside strings.
bool TooDeep(std::string_view s) {
  // Counts brackets in a plain loop, so that the depth is known before anything recursive touches
  // the input.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      // Skips the character after a backslash, so an escaped quote does not end the string and
      // brackets after it are not counted.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      // With the limit at 1000, the 1000th open bracket still passes and the 1001st is refused.
      if (++depth > kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      // The bracket that closes the first value ends the scan, so what follows it cannot get the
      // input refused.
      if (--depth <= 0) return false;
    }
  }
  // Brackets left open are not judged here; the parser reports them.
  return false;
}

}  // namespace

Result<Value> ParseFirst(std::string_view input) {
  std::size_t start = input.find_first_not_of(" \t\r\n");
  // Blank input gets a code of its own, so callers can tell "nothing there" from "malformed".
  if (start == std::string_view::npos) return Fail(exception::New(kInvalidStream, Error("EOF")));
  std::string storage;
  std::string_view text = SanitizeUtf8(input.substr(start), storage);
  if (TooDeep(text)) {
    return Fail(exception::New(kFailedToDeserialize, Error("json: exceeded max depth")));
  }
  // Reading from a stream takes the first value and leaves the rest unread.
  std::istringstream in{std::string(text)};
  Value value;
  try {
    in >> value;
  } catch (const nlohmann::json::exception& e) {
    // The parser's exception stops here and becomes the cause of a failed Result.
    return Fail(exception::New(kFailedToDeserialize, Error(e.what())));
  }
  return value;
}

Result<std::string> ReadAllBytes(std::string_view path) {
  if (path.empty()) return Fail(exception::New(kEmptyFilePath));
  // Cleared so that a value left by an earlier call is not taken for the reason of this one.
  errno = 0;
  std::ifstream in(NativePath(path), std::ios::binary);
  if (!in) {
    // Saved at once, because the calls below may change errno.
    const int err = errno;
    const Error cause = ErrnoError("open " + std::string(path), err, "unable to open");
    // Exists() helps out when errno names no missing file. It is asked before the permission test,
    // so a path it does not find counts as missing even with EACCES.
    if (err == ENOENT || err == ENOTDIR || !files::Exists(path)) return Fail(exception::New(kFileNotFound, cause));
    if (err == EACCES || err == EPERM) return Fail(exception::New(kFilePermissionDenied, cause));
    return Fail(exception::New(kInvalidFilePathOrUnableToRead, cause));
  }
  std::string content = files::ReadAll(in);
  // Reaching the end of the file sets other stream flags; bad() stands for a real read error.
  if (in.bad()) {
    return Fail(exception::New(kInvalidFilePathOrUnableToRead, Error("read " + std::string(path) + ": I/O error", EIO)));
  }
  return content;
}

std::optional<std::string> GetOsErrorMessage(const Error& e) {
  // Goes from the outer error to its causes, and the first one carrying one of these four codes
  // decides.
  for (const Error* x = &e; x != nullptr; x = x->Inner()) {
    if (x->Code() == ENOENT || x->Code() == ENOTDIR) return std::string(kFileNotFound);
    if (x->Code() == EACCES || x->Code() == EPERM) return std::string(kFilePermissionDenied);
  }
  return std::nullopt;
}

Status WriteBytesTruncating(std::string_view path, std::string_view bytes) {
  errno = 0;
  const bool refused = platform::FaultInjected("create", path);
  std::ofstream out;
  if (refused) errno = EIO;
  else out.open(NativePath(path), std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    const int err = errno;
    return Fail(exception::New(kFileCreateError, ErrnoError("open " + std::string(path), err, "unable to create")));
  }
  if (platform::FaultInjected("write", path)) out.setstate(std::ios::badbit);
  else out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return Fail(exception::New(kFailedToSerialize, Error("write " + std::string(path) + ": I/O error", EIO)));
  return Ok();
}

Status WriteBytesAtomic(std::string_view path, std::string_view bytes) {
  auto st = platform::WriteFileAtomic(path, bytes);
  // Every failure of the replacement gets this one code, a failed write included, whereas
  // WriteBytesTruncating has a separate code for that.
  if (!st) return Fail(exception::New(kFileCreateError, st.error()));
  return Ok();
}

}  // namespace wd::json
