// The Go type each of our value kinds stands for, named as Go's messages name it. The formatter's
// "%!d(string=x)" and the JSON decoder's "of type uint32" both take their names from here, so one
// value has one name in every message.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace wd {

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class T> struct IsMap<std::map<std::string, T>> : std::true_type {};
/// std::optional stands for Go's pointer: absent is nil.
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

/// The Go type name of a value of type T. A plain `int` is Go's int; the other integers carry
/// their size ("uint32", "int64"). A type names itself with a static `kGoTypeName`
/// ("time.Time", "model.SelfhealStatus"); any other record is "struct".
template <class T>
std::string GoTypeName() {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, int>) return "int";
  else if constexpr (std::is_integral_v<T>)
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
  else if constexpr (std::is_floating_point_v<T>) return sizeof(T) == 4 ? "float32" : "float64";
  else if constexpr (std::is_same_v<T, Error>) return "*errors.errorString";
  else if constexpr (IsVector<T>::value) return "[]" + GoTypeName<typename T::value_type>();
  else if constexpr (IsMap<T>::value) return "map[string]" + GoTypeName<typename T::mapped_type>();
  else if constexpr (IsOptional<T>::value) return "*" + GoTypeName<typename T::value_type>();
  else if constexpr (requires { T::kGoTypeName; }) return std::string(T::kGoTypeName);
  else return "struct";
}

}  // namespace wd
