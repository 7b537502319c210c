// Records described once, read and written by the same description: each record type lists its
// fields (key, member, flags, Go name) in a static JsonFields() (see fields.h), and these templates
// encode it in Go's encoding/json layout and decode it with Go's rules.
//
//   struct Schedule {
//     std::string Name;
//     int Timeout = 0;
//     static constexpr auto JsonFields() {
//       return std::tuple{json::F("name", &Schedule::Name).GoName("Name"),
//                         json::F("Timeout", &Schedule::Timeout, json::kOmitEmpty)};
//     }
//   };
//
// Value kinds: std::string, bool, integers, double, json::Time, records, std::vector<T>,
// std::map<std::string, T>, std::optional<T> (Go's pointer: absent is null), json::Any (any JSON,
// Go's interface{}), and types with WriteJson/ReadJson members. A plain vector or map writes []
// or {} when empty; wrap it in std::optional where Go's nil (null) must be kept apart from empty.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/go_type.h"
#include "base/text.h"
#include "common/json/fields.h"
#include "common/json/time.h"
#include "common/json/writer.h"

namespace wd::json {

/// A parsed JSON value; objects keep the order of their keys as read.
using Value = nlohmann::ordered_json;
/// A field of any JSON value (Go's interface{}); objects are written with sorted keys, as Go
/// writes the maps such a value decodes into.
using Any = nlohmann::ordered_json;

template <class T>
concept CustomCodec = requires(const T& c, T& m, Writer& w, const Value& v) {
  c.WriteJson(w);
  { m.ReadJson(v) } -> std::same_as<Status>;
};

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

namespace detail {

std::string KindOf(const Value& v);
Error TypeError(const Value& v, std::string_view goType, std::string_view path);
Status EncodeAny(Writer& w, const Value& v);

}  // namespace detail

// ---- emptiness, as omitempty judges it

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (IsVector<T>::value || IsMap<T>::value) return v.empty();
  else if constexpr (IsOptional<T>::value) return !v.has_value();
  else if constexpr (std::is_same_v<T, Value>) return v.is_null();
  else if constexpr (requires { v.IsJsonEmpty(); }) return v.IsJsonEmpty();
  else return false;  // records and times are never empty
}

// ---- encoding

template <class T>
Status Encode(Writer& w, const T& v);

template <class R>
Status EncodeFields(Writer& w, const R& r) {
  Status status = Ok();
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (!status) return;
          const auto& member = r.*(field.member);
          if (field.flags & kInline) {
            if constexpr (Record<std::remove_cvref_t<decltype(member)>>) status = EncodeFields(w, member);
            return;
          }
          if ((field.flags & kOmitEmpty) && IsEmpty(member)) return;
          w.Key(field.key);
          status = Encode(w, member);
        };
        (one(f), ...);
      },
      R::JsonFields());
  return status;
}

template <class T>
Status Encode(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (Integer<T>) {
    if constexpr (std::is_signed_v<T>) w.Int(v);
    else w.Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v != v || v == std::numeric_limits<T>::infinity() || v == -std::numeric_limits<T>::infinity()) {
      return Fail("json: unsupported value: " + std::to_string(v));
    }
    w.Double(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, Time>) {
    std::string s = v.Format();
    if (s.size() < 4 || s[0] == '-' || s.find('T') != 10) {
      return Fail("json: error calling MarshalJSON for type time.Time: year outside of range [0,9999]");
    }
    w.String(s);
  } else if constexpr (std::is_same_v<T, Value>) {
    return detail::EncodeAny(w, v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      w.Null();
      return Ok();
    }
    return Encode(w, *v);
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) {
      if (Status st = Encode(w, e); !st) return st;
    }
    w.EndArray();
  } else if constexpr (IsMap<T>::value) {
    w.BeginObject();  // std::map keeps its keys in byte order, as Go sorts them
    for (const auto& [k, e] : v) {
      w.Key(k);
      if (Status st = Encode(w, e); !st) return st;
    }
    w.EndObject();
  } else if constexpr (CustomCodec<T>) {
    v.WriteJson(w);
  } else {
    static_assert(Record<T>, "a JSON value must be a known kind, a record or a custom codec");
    w.BeginObject();
    if (Status st = EncodeFields(w, v); !st) return st;
    w.EndObject();
  }
  return Ok();
}

// ---- decoding (Go's rules: null leaves a value as it is, but empties optionals, lists and
// maps; a value of the wrong type is an error and decoding goes on, the first error kept)

template <class T>
Status Decode(const Value& v, T& out, std::string_view path);

/// Decodes `v` into the field that `key` names, if one does; a failure joins `status` when it
/// is the first.
template <class R>
bool AssignField(R& r, std::string_view key, const Value& v, bool fold, Status& status) {
  bool done = false;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (done) return;
          auto& member = r.*(field.member);
          if (field.flags & kInline) {
            if constexpr (Record<std::remove_cvref_t<decltype(member)>>) {
              done = AssignField(member, key, v, fold, status);
            }
            return;
          }
          if (fold ? EqualFoldASCII(field.key, key) : field.key == key) {
            KeepFirstFailure(status, Decode(v, member, field.key));
            done = true;
          }
        };
        (one(f), ...);
      },
      R::JsonFields());
  return done;
}

template <class T>
Status Decode(const Value& v, T& out, std::string_view path) {
  auto fail = [&]() -> Status { return Fail(detail::TypeError(v, GoTypeName<T>(), path)); };
  if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return Ok();
    }
    if (!out) out.emplace();
    return Decode(v, *out, path);
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return Ok();
  } else if constexpr (CustomCodec<T>) {
    // A type that reads itself also sees null, as Go hands it to its UnmarshalJSON.
    return out.ReadJson(v);
  } else {
    if (v.is_null()) {
      if constexpr (IsVector<T>::value || IsMap<T>::value) out.clear();
      return Ok();
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return fail();
      out = v.template get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return fail();
      out = v.template get<bool>();
    } else if constexpr (Integer<T>) {
      if (v.is_number_unsigned()) {
        auto u = v.template get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail();
        out = static_cast<T>(u);
      } else if (v.is_number_integer()) {
        auto i = v.template get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
          if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
              i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            return fail();
          }
        } else {
          if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) return fail();
        }
        out = static_cast<T>(i);
      } else {
        return fail();  // fractions and exponents do not fit a whole number, as in Go
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!v.is_number()) return fail();
      out = v.template get<T>();
    } else if constexpr (std::is_same_v<T, Time>) {
      if (!v.is_string()) return fail();
      auto t = Time::Parse(v.template get_ref<const std::string&>());
      if (!t) return Fail("parsing time \"" + v.template get<std::string>() + "\" as RFC 3339: cannot parse");
      out = *t;
    } else if constexpr (IsVector<T>::value) {
      if (!v.is_array()) return fail();
      out.clear();
      out.reserve(v.size());
      Status status = Ok();
      for (const auto& e : v) {
        out.emplace_back();
        KeepFirstFailure(status, Decode(e, out.back(), path));
      }
      return status;
    } else if constexpr (IsMap<T>::value) {
      if (!v.is_object()) return fail();
      Status status = Ok();
      for (const auto& [k, e] : v.items()) KeepFirstFailure(status, Decode(e, out[k], path));
      return status;
    } else {
      static_assert(Record<T>, "a JSON value must be a known kind, a record or a custom codec");
      if (!v.is_object()) return fail();
      Status status = Ok();
      for (const auto& [k, e] : v.items()) {
        // An exact key match wins; otherwise the first field whose key matches without case.
        if (!AssignField(out, k, e, false, status)) AssignField(out, k, e, true, status);
      }
      return status;
    }
    return Ok();
  }
}

}  // namespace wd::json
