// The vocabulary of a record's one description: each record lists its fields (JSON key, member,
// flags and, where it is not the key, the field's Go name) in a static JsonFields(). The JSON layer
// reads and writes records by it and the formatter prints them by it; see record.h.
#pragma once

#include <string_view>

namespace wd::json {

enum FieldFlags : unsigned {
  kNoFlags = 0,
  kOmitEmpty = 1,  ///< left out when empty, zero, false or absent
  kInline = 2,     ///< an embedded record whose fields count as this record's own
};

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  unsigned flags;
  std::string_view goName = {};

  /// The same field under its Go name, for a record whose keys are not its fields' names (a
  /// printed record shows the Go names).
  constexpr Field GoName(std::string_view name) const {
    Field f = *this;
    f.goName = name;
    return f;
  }
  /// The name a printed record shows: the Go name, or the key when they are the same.
  constexpr std::string_view Name() const { return goName.empty() ? key : goName; }
};

template <class C, class M>
constexpr Field<C, M> F(std::string_view key, M C::*member, unsigned flags = kNoFlags) {
  return {key, member, flags, {}};
}
/// An embedded record. It has no key; give it its Go name (the embedded type's name) for printing.
template <class C, class M>
constexpr Field<C, M> Inline(M C::*member) {
  return {"", member, kInline, {}};
}

template <class T>
concept Record = requires { T::JsonFields(); };

}  // namespace wd::json
