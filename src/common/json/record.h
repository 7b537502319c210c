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
  { m.ReadJson(v) } -> std::same_as<std::optional<Error>>;
};

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

namespace detail {

std::string KindOf(const Value& v);
Error TypeError(const Value& v, std::string_view goType, std::string_view path);
std::optional<Error> EncodeAny(Writer& w, const Value& v);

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
std::optional<Error> Encode(Writer& w, const T& v);

template <class R>
std::optional<Error> EncodeFields(Writer& w, const R& r) {
  std::optional<Error> err;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (err) return;
          const auto& member = r.*(field.member);
          if (field.flags & kInline) {
            if constexpr (Record<std::remove_cvref_t<decltype(member)>>) err = EncodeFields(w, member);
            return;
          }
          if ((field.flags & kOmitEmpty) && IsEmpty(member)) return;
          w.Key(field.key);
          err = Encode(w, member);
        };
        (one(f), ...);
      },
      R::JsonFields());
  return err;
}

template <class T>
std::optional<Error> Encode(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (Integer<T>) {
    if constexpr (std::is_signed_v<T>) w.Int(v);
    else w.Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v != v || v == std::numeric_limits<T>::infinity() || v == -std::numeric_limits<T>::infinity()) {
      return Error("json: unsupported value: " + std::to_string(v));
    }
    w.Double(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, Time>) {
    std::string s = v.Format();
    if (s.size() < 4 || s[0] == '-' || s.find('T') != 10) {
      return Error("json: error calling MarshalJSON for type time.Time: year outside of range [0,9999]");
    }
    w.String(s);
  } else if constexpr (std::is_same_v<T, Value>) {
    return detail::EncodeAny(w, v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      w.Null();
      return std::nullopt;
    }
    return Encode(w, *v);
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) {
      if (auto err = Encode(w, e)) return err;
    }
    w.EndArray();
  } else if constexpr (IsMap<T>::value) {
    w.BeginObject();  // std::map keeps its keys in byte order, as Go sorts them
    for (const auto& [k, e] : v) {
      w.Key(k);
      if (auto err = Encode(w, e)) return err;
    }
    w.EndObject();
  } else if constexpr (CustomCodec<T>) {
    v.WriteJson(w);
  } else {
    static_assert(Record<T>, "a JSON value must be a known kind, a record or a custom codec");
    w.BeginObject();
    if (auto err = EncodeFields(w, v)) return err;
    w.EndObject();
  }
  return std::nullopt;
}

// ---- decoding (Go's rules: null leaves a value as it is, but empties optionals, lists and
// maps; a value of the wrong type is an error and decoding goes on, the first error kept)

template <class T>
void Decode(const Value& v, T& out, std::string_view path, std::optional<Error>& err);

template <class R>
bool AssignField(R& r, std::string_view key, const Value& v, bool fold, std::optional<Error>& err) {
  bool done = false;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (done) return;
          auto& member = r.*(field.member);
          if (field.flags & kInline) {
            if constexpr (Record<std::remove_cvref_t<decltype(member)>>) {
              done = AssignField(member, key, v, fold, err);
            }
            return;
          }
          if (fold ? EqualFoldASCII(field.key, key) : field.key == key) {
            Decode(v, member, field.key, err);
            done = true;
          }
        };
        (one(f), ...);
      },
      R::JsonFields());
  return done;
}

template <class T>
void Decode(const Value& v, T& out, std::string_view path, std::optional<Error>& err) {
  auto fail = [&] {
    if (!err) err = detail::TypeError(v, GoTypeName<T>(), path);
  };
  if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    if (!out) out.emplace();
    Decode(v, *out, path, err);
    return;
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return;
  } else if constexpr (CustomCodec<T>) {
    // A type that reads itself also sees null, as Go hands it to its UnmarshalJSON.
    if (auto e = out.ReadJson(v); e && !err) err = e;
    return;
  } else {
    if (v.is_null()) {
      if constexpr (IsVector<T>::value || IsMap<T>::value) out.clear();
      return;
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
      if (!t) {
        if (!err) err = Error("parsing time \"" + v.template get<std::string>() + "\" as RFC 3339: cannot parse");
        return;
      }
      out = *t;
    } else if constexpr (IsVector<T>::value) {
      if (!v.is_array()) return fail();
      out.clear();
      out.reserve(v.size());
      for (const auto& e : v) {
        out.emplace_back();
        Decode(e, out.back(), path, err);
      }
    } else if constexpr (IsMap<T>::value) {
      if (!v.is_object()) return fail();
      for (const auto& [k, e] : v.items()) Decode(e, out[k], path, err);
    } else {
      static_assert(Record<T>, "a JSON value must be a known kind, a record or a custom codec");
      if (!v.is_object()) return fail();
      for (const auto& [k, e] : v.items()) {
        // An exact key match wins; otherwise the first field whose key matches without case.
        if (!AssignField(out, k, e, false, err)) AssignField(out, k, e, true, err);
      }
    }
  }
}

}  // namespace wd::json
