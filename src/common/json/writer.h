// A JSON writer that lays out its output exactly as Go's encoding/json does: HTML-safe string
// escapes, Go's number forms, and MarshalIndent's layout when an indent is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wd::json {

class Writer {
 public:
  /// Appends to `out`. With an empty indent the output is compact.
  explicit Writer(std::string& out, std::string_view indent = "") : out_(out), indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Bool(bool b);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  /// Finite values only (callers check: Go refuses NaN and infinities).
  void Double(double v);
  void Null();

  /// The escaped, quoted form of a text as Go writes it with HTML escaping.
  static void AppendQuoted(std::string& out, std::string_view s);
  /// Go's shortest float form: 'f' notation, or 'e' below 1e-6 and from 1e21 on ("1e-7").
  static void AppendDouble(std::string& out, double v);

 private:
  void BeforeValue();
  void End(char close);
  void Newline();

  std::string& out_;
  std::string indent_;
  std::vector<int> counts_;  // elements written so far at each open level
  bool afterKey_ = false;
};

}  // namespace wd::json
