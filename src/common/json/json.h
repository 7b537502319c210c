// Reading and writing JSON files and byte streams with uniform error codes. Every failure is an
// exception record whose text is the code; the system's or the decoder's reason is its cause.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/exception/exception.h"
#include "common/json/record.h"

namespace wd::json {

inline constexpr const char* kNotAPointerOrNil = "JSONNotAPointerOrNil";
inline constexpr const char* kFailedToDeserialize = "JSONFailedToDeserialize";
inline constexpr const char* kInvalidStream = "JSONInvalidStream";
inline constexpr const char* kEmptyFilePath = "JSONEmptyFilePath";
inline constexpr const char* kFileNotFound = "JSONFileNotFound";
inline constexpr const char* kFilePermissionDenied = "JSONFilePermissionDenied";
inline constexpr const char* kInvalidFilePathOrUnableToRead = "JSONInvalidFilePathOrUnableToRead";
inline constexpr const char* kBlankString = "JSONBlankString";
inline constexpr const char* kFailedToSerialize = "ErrJSONFailedToSerialize";
inline constexpr const char* kFileCreateError = "ErrJSONFileCreateError";
inline constexpr const char* kFlushData = "ErrFlushData";

/// The deepest nesting of arrays and objects that reading accepts. Reading, the records' decoding
/// and writing back all walk a value recursively on the calling thread's stack, so the bound is
/// one that the main thread's stack (1 MiB on Windows, the smallest usual one) holds for all of
/// them with room to spare; a deeper input is refused ("json: exceeded max depth"), never followed
/// into a stack overflow.
inline constexpr int kMaxNesting = 1000;

/// The first JSON value of the input (what follows it is not read). Input without any value gives
/// JSONInvalidStream, a malformed value or one nested deeper than kMaxNesting
/// JSONFailedToDeserialize. Invalid UTF-8 inside strings
/// becomes U+FFFD, as Go reads it.
Result<Value> ParseFirst(std::string_view input);

/// The whole file, or JSONEmptyFilePath / JSONFileNotFound / JSONFilePermissionDenied /
/// JSONInvalidFilePathOrUnableToRead with the system error inside.
Result<std::string> ReadAllBytes(std::string_view path);

/// "JSONFileNotFound" or "JSONFilePermissionDenied" when a system error says so.
std::optional<std::string> GetOsErrorMessage(const Error& e);

/// Decodes the first JSON value of `input` into the target.
template <class T>
Status Deserialize(T* target, std::string_view input) {
  if (target == nullptr) return Fail(exception::New(kNotAPointerOrNil));
  auto value = ParseFirst(input);
  if (!value) return Fail(value.error());
  if (Status st = Decode(*value, *target, ""); !st) return Fail(exception::New(kFailedToDeserialize, st.error()));
  return Ok();
}

template <class T>
Status ReadString(T* target, std::string_view text) {
  if (target == nullptr) return Fail(exception::New(kNotAPointerOrNil));
  if (text.empty()) return Fail(exception::New(kBlankString));
  return Deserialize(target, text);
}

template <class T>
Status ReadFile(T* target, std::string_view path) {
  if (target == nullptr) return Fail(exception::New(kNotAPointerOrNil));
  auto bytes = ReadAllBytes(path);
  if (!bytes) return Fail(bytes.error());
  return Deserialize(target, *bytes);
}

/// Go's Marshal (no indent) or MarshalIndent (with one), without a final line break.
template <class T>
Result<std::string> Marshal(const T& value, std::string_view indent = "") {
  std::string out;
  Writer w(out, indent);
  if (Status st = Encode(w, value); !st) return Fail(st.error());
  return out;
}

// ---- settling a record's keys

namespace detail {

/// The key of the field of `R` that `key` matches, exactly or without regard to case ("" for none).
template <class R>
std::string_view FieldKeyMatching(std::string_view key, bool fold) {
  std::string_view found;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (!found.empty()) return;
          using M = std::remove_cvref_t<decltype(std::declval<R&>().*(field.member))>;
          if (field.flags & kInline) {
            if constexpr (Record<M>) found = FieldKeyMatching<M>(key, fold);
            return;
          }
          if (fold ? EqualFoldASCII(field.key, key) : field.key == key) found = field.key;
        };
        (one(f), ...);
      },
      R::JsonFields());
  return found;
}

/// The key of the field of `R` that `key` decodes into ("" for none), by the decoder's rule: an
/// exact match first, then the first field that matches without regard to case.
template <class R>
std::string_view FieldKeyIn(std::string_view key) {
  const std::string_view exact = FieldKeyMatching<R>(key, false);
  return exact.empty() ? FieldKeyMatching<R>(key, true) : exact;
}

template <class T>
void SettleValue(Value& v, const T& effective);

/// The fields of `r` (a record of type R, or one inlined into it) in `object`, an object that
/// decodes as a whole into an R.
template <class R, class Part>
void SettleFields(Value& object, const Part& r) {
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          const auto& member = r.*(field.member);
          using M = std::remove_cvref_t<decltype(member)>;
          if (field.flags & kInline) {
            if constexpr (Record<M>) SettleFields<R>(object, member);
            return;
          }
          std::vector<std::string> keys;
          for (const auto& item : object.items()) {
            if (FieldKeyIn<R>(item.key()) == field.key) keys.push_back(item.key());
          }
          if (keys.size() == 1) {
            SettleValue(object[keys.front()], member);
          } else if (keys.size() > 1) {
            auto text = Marshal(member);
            if (!text) return;
            auto value = ParseFirst(*text);
            if (!value) return;
            if constexpr (Record<M> && !CustomCodec<M>) {
              // What the record does not read is kept from each of the group.
              for (const std::string& key : keys) {
                const Value& old = object[key];
                if (!old.is_object()) continue;
                for (const auto& item : old.items()) {
                  if (FieldKeyIn<M>(item.key()).empty() && !value->contains(item.key())) {
                    (*value)[item.key()] = item.value();
                  }
                }
              }
            }
            for (const std::string& key : keys) object.erase(key);
            object[std::string(field.key)] = std::move(*value);
          }
        };
        (one(f), ...);
      },
      Part::JsonFields());
}

template <class T>
void SettleValue(Value& v, const T& effective) {
  if constexpr (IsOptional<T>::value) {
    if (effective) SettleValue(v, *effective);
  } else if constexpr (IsVector<T>::value) {
    if (v.is_array() && v.size() == effective.size()) {
      for (std::size_t i = 0; i < effective.size(); ++i) SettleValue(v[i], effective[i]);
    }
  } else if constexpr (IsMap<T>::value) {
    if (v.is_object()) {
      for (auto& item : v.items()) {
        if (auto at = effective.find(item.key()); at != effective.end()) SettleValue(item.value(), at->second);
      }
    }
  } else if constexpr (Record<T> && !CustomCodec<T>) {
    if (v.is_object()) SettleFields<T>(v, effective);
  }
}

}  // namespace detail

/// Rewrites `object`, which decoded into `effective`, so that it decodes the same whatever the
/// order of its keys: written as a map, its keys come out in byte order, and where two keys name
/// one field without regard to case the last one read is the one in force. Each such group, at
/// any depth, becomes the field's own key holding the value in force; everything else is left
/// as it is.
template <class R>
void SettleRecordKeys(std::map<std::string, Any>& object, const R& effective) {
  Value whole(Value::value_t::object);
  for (auto& [key, value] : object) whole[key] = std::move(value);
  detail::SettleFields<R>(whole, effective);
  object.clear();
  for (auto& item : whole.items()) object.emplace(item.key(), std::move(item.value()));
}

/// The common layout: three blanks of indent and a final line break.
template <class T>
Result<std::string> Serialize(const T& value) {
  auto out = Marshal(value, "   ");
  if (!out) return Fail(exception::New(kFailedToSerialize, out.error()));
  out->push_back('\n');
  return out;
}

/// Serialize into a memory buffer.
template <class T>
Result<std::string> WriteByteStream(const T& value) {
  return Serialize(value);
}

/// Creates or empties the file and writes the value in the common layout.
Status WriteBytesTruncating(std::string_view path, std::string_view bytes);
template <class T>
Status WriteFile(std::string_view path, const T& value) {
  if (path.empty()) return Fail(exception::New(kEmptyFilePath));
  auto bytes = Serialize(value);
  if (!bytes) return Fail(bytes.error());
  return WriteBytesTruncating(path, *bytes);
}

/// As WriteFile, but the file is replaced whole (a complete temporary file moved into place), so
/// a crash or a full disk never leaves it half written. For the files the watchdog owns.
Status WriteBytesAtomic(std::string_view path, std::string_view bytes);
template <class T>
Status WriteFileAtomic(std::string_view path, const T& value) {
  if (path.empty()) return Fail(exception::New(kEmptyFilePath));
  auto bytes = Serialize(value);
  if (!bytes) return Fail(bytes.error());
  return WriteBytesAtomic(path, *bytes);
}

}  // namespace wd::json
