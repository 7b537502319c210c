// Printf-style formatting with the placeholders the program's messages use (%s %d %02d %x %v %+v
// %#v %w %t %q ...), printing values in the forms Go's fmt package gives them.
//
//   fmt::Sprintf("%s stopped after %02d tries: %v", name, 3, err)
//
// Values: texts, bool, integers, floating point numbers, wd::Error (an exception record prints
// its printed form), json::Time (RFC 3339, as the records write it), std::optional<T> (absent is
// <nil>), std::vector<T> ("[a b c]"), std::map<std::string, T> ("map[k:v]"), records described
// for JSON (their described fields under their Go names: "{Name:value Other:value}" for %+v),
// and any type with a member
//   void FormatTo(std::string& out, const fmt::Placeholder& ph) const;
// which prints it its own way. Mistakes print as Go prints them: "%!d(string=abc)",
// "%!s(MISSING)", "%!(EXTRA int=3)".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/go_type.h"
#include "common/json/fields.h"
#include "common/json/time.h"

namespace wd::fmt {

/// One placeholder: its verb, flags, width and precision.
struct Placeholder {
  char verb = 'v';
  bool plus = false;    ///< '+' (for %v: plusV, print field names)
  bool sharp = false;   ///< '#' (for %v: sharpV, Go syntax with type names)
  bool minus = false;   ///< '-': pad on the right
  bool zero = false;    ///< '0': pad numbers with leading zeros
  bool space = false;   ///< ' '
  int width = -1;       ///< -1: none
  int precision = -1;   ///< -1: none

  bool PlusV() const { return verb == 'v' && plus; }
  bool SharpV() const { return verb == 'v' && sharp; }
};

// ---- the printers of the basic kinds (out-of-line)

void FormatString(std::string& out, const Placeholder& ph, std::string_view s);
void FormatBool(std::string& out, const Placeholder& ph, bool b);
void FormatInt(std::string& out, const Placeholder& ph, std::int64_t v, std::string_view goType);
void FormatUint(std::string& out, const Placeholder& ph, std::uint64_t v, std::string_view goType);
void FormatFloat(std::string& out, const Placeholder& ph, double v, std::string_view goType);
void FormatError(std::string& out, const Placeholder& ph, const Error& e);
/// "%!v(type=value)" for a verb that does not fit the value; `plain` is the value's %v form.
void BadVerb(std::string& out, const Placeholder& ph, std::string_view goType, std::string_view plain);
/// Go's strconv.Quote: a double-quoted text with Go's escapes.
void AppendQuoted(std::string& out, std::string_view s);

template <class T>
concept SelfFormatting = requires(const T& v, std::string& out, const Placeholder& ph) { v.FormatTo(out, ph); };

template <class T>
concept Text = std::is_convertible_v<const T&, std::string_view>;

template <json::Record R>
void FormatRecord(std::string& out, const Placeholder& ph, const R& r);

/// Prints one value for one placeholder.
template <class T>
void FormatValue(std::string& out, const Placeholder& ph, const T& v) {
  if constexpr (Text<T>) {
    FormatString(out, ph, std::string_view(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    FormatBool(out, ph, v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    FormatInt(out, ph, static_cast<std::int64_t>(v), GoTypeName<T>());
  } else if constexpr (std::is_integral_v<T>) {
    FormatUint(out, ph, static_cast<std::uint64_t>(v), GoTypeName<T>());
  } else if constexpr (std::is_enum_v<T>) {
    FormatInt(out, ph, static_cast<std::int64_t>(v), "int");
  } else if constexpr (std::is_floating_point_v<T>) {
    FormatFloat(out, ph, static_cast<double>(v), GoTypeName<T>());
  } else if constexpr (std::is_same_v<T, Error>) {
    FormatError(out, ph, v);
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      FormatValue(out, ph, *v);
    } else if (ph.verb == 'v') {
      out += "<nil>";
    } else {
      out += "%!";
      out += ph.verb;
      out += "(<nil>)";
    }
  } else if constexpr (IsVector<T>::value) {
    if (ph.SharpV()) {
      out += GoTypeName<T>();
      out += '{';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ", ";
        FormatValue(out, ph, v[i]);
      }
      out += '}';
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ' ';
      FormatValue(out, ph, v[i]);
    }
    out += ']';
  } else if constexpr (IsMap<T>::value) {
    bool sharp = ph.SharpV();
    out += sharp ? GoTypeName<T>() + "{" : std::string("map[");
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += sharp ? ", " : " ";
      first = false;
      FormatValue(out, ph, k);
      out += ':';
      FormatValue(out, ph, e);
    }
    out += sharp ? '}' : ']';
  } else if constexpr (SelfFormatting<T>) {
    v.FormatTo(out, ph);
  } else if constexpr (std::is_same_v<T, json::Time>) {
    FormatString(out, ph, v.Format());
  } else {
    static_assert(json::Record<T>, "this value cannot be printed: describe it for JSON or give it a FormatTo member");
    FormatRecord(out, ph, v);
  }
}

/// A value of any printable kind, by reference, for the formatting core.
class Arg {
 public:
  template <class T>
  Arg(const T& v)  // NOLINT: implicit on purpose, the parameter packs convert through it
      : value_(&v), format_(&Thunk<T>), typeName_(&NameThunk<T>) {
    if constexpr (std::is_same_v<T, Error>) error_ = &v;
    if constexpr (std::is_same_v<T, std::optional<Error>>) error_ = v ? &*v : nullptr;
  }
  // C texts (string literals included) are kept by their characters' address.
  template <std::size_t N>
  Arg(const char (&s)[N]) : value_(s), format_(&CStringThunk), typeName_(&NameThunk<std::string>) {}  // NOLINT
  Arg(const char* const& s) : value_(s), format_(&CStringThunk), typeName_(&NameThunk<std::string>) {}  // NOLINT

  void Format(std::string& out, const Placeholder& ph) const { format_(out, ph, value_); }
  std::string TypeName() const { return typeName_(); }
  /// The error this value is, for %w.
  const Error* AsError() const { return error_; }

 private:
  template <class T>
  static void Thunk(std::string& out, const Placeholder& ph, const void* p) {
    FormatValue(out, ph, *static_cast<const T*>(p));
  }
  static void CStringThunk(std::string& out, const Placeholder& ph, const void* p) {
    const char* s = static_cast<const char*>(p);
    FormatString(out, ph, s == nullptr ? std::string_view() : std::string_view(s));
  }
  template <class T>
  static std::string NameThunk() {
    return GoTypeName<T>();
  }

  const void* value_;
  void (*format_)(std::string&, const Placeholder&, const void*);
  std::string (*typeName_)();
  const Error* error_ = nullptr;
};

/// Appends the format with its placeholders filled from `args`. Returns the index of the
/// argument the first %w consumed, or -1.
int Append(std::string& out, std::string_view format, std::span<const Arg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  std::string out;
  const std::array<Arg, sizeof...(A)> list{Arg(args)...};
  Append(out, format, list);
  return out;
}

/// A new error whose message is the formatted text; the error that a %w placeholder names
/// becomes the wrapped inner error.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  std::string out;
  const std::array<Arg, sizeof...(A)> list{Arg(args)...};
  int wrapped = Append(out, format, list);
  if (wrapped >= 0 && list[static_cast<std::size_t>(wrapped)].AsError() != nullptr) {
    return Error(std::move(out), *list[static_cast<std::size_t>(wrapped)].AsError());
  }
  return Error(std::move(out));
}

/// A record's braces and fields: "{a b}" for %v, "{Name:a Other:b}" for %+v and
/// "pkg.Type{Name:"a", Other:"b"}" for %#v, the fields given in declared order.
class StructPrinter {
 public:
  StructPrinter(std::string& out, const Placeholder& ph, std::string_view goTypeName);
  template <class T>
  StructPrinter& Field(std::string_view name, const T& value) {
    Separator(name);
    FormatValue(out_, ph_, value);
    return *this;
  }
  void Done() { out_ += '}'; }

 private:
  void Separator(std::string_view name);
  std::string& out_;
  Placeholder ph_;
  bool first_ = true;
};

/// A described record: every described field in declared order under its Go name, empty or not
/// (leaving out empty fields is JSON's rule only); an embedded record prints as one field.
template <json::Record R>
void FormatRecord(std::string& out, const Placeholder& ph, const R& r) {
  StructPrinter printer(out, ph, GoTypeName<R>());
  std::apply([&](const auto&... field) { (printer.Field(field.Name(), r.*(field.member)), ...); }, R::JsonFields());
  printer.Done();
}

}  // namespace wd::fmt
