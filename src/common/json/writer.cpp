// The Go-layout JSON writer.
#include "common/json/writer.h"

#include <cmath>

#include "base/shortest_float.h"
#include "base/utf8.h"

namespace wd::json {
namespace {

// Builds JSON text by appending to the caller's string, with a stack holding one counter for each
// open array or object. Keys and values pass through BeforeValue, which places commas and line
// breaks. Key sets a flag so that the value after it gets neither. Begin calls push a counter and
// End calls pop it, so they must be paired.
constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void Writer::AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;
  // Copies the pending run of plain bytes in one go; `start` marks the first byte not yet written.
  auto flush = [&](std::size_t upto) { out.append(s.data() + start, upto - start); };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush(i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t n = DecodeUtf8(s, i, cp);
    if (n == 0) {  // each invalid byte becomes U+FFFD
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {  // line and paragraph separators break some script parsers
      flush(i);
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      start = i + n;
    }
    i += n;
  }
  flush(s.size());
  out.push_back('"');
}

void Writer::AppendDouble(std::string& out, double v) {
  // Negative zero is written as 0: a reader takes "-0" for the whole number 0, so "-0" would not
  // read back as what it says and a rewrite of the same file would change it.
  if (v == 0) v = 0;
  const double a = std::fabs(v);
  const ShortestDecimal d = ShortestDecimalOf(v);
  if (d.negative) out.push_back('-');
  // Zero is excluded because it is below 1e-6 and would otherwise be written with an exponent.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    AppendExponential(out, d, 'e', 1);
  } else {
    AppendPositional(out, d);
  }
}

void Writer::Newline() {
  out_.push_back('\n');
  for (std::size_t i = 0; i < counts_.size(); ++i) out_ += indent_;
}

void Writer::BeforeValue() {
  // The key has already been counted and separated, so its value must not add a comma or count
  // again.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The first element sees 0 and gets no comma; later ones do.
  if (counts_.back()++ > 0) out_.push_back(',');
  if (!indent_.empty()) Newline();
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  counts_.push_back(0);
}

void Writer::End(char close) {
  const int n = counts_.back();
  // Popped before Newline so that the closing bracket is indented one level less than the
  // elements. With no elements it stays on the same line, as "{}".
  counts_.pop_back();
  if (n > 0 && !indent_.empty()) Newline();
  out_.push_back(close);
}

void Writer::EndObject() { End('}'); }

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  counts_.push_back(0);
}

void Writer::EndArray() { End(']'); }

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_ += indent_.empty() ? ":" : ": ";
  afterKey_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}

void Writer::Int(std::int64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

void Writer::Uint(std::uint64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

void Writer::Double(double v) {
  BeforeValue();
  AppendDouble(out_, v);
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

}  // namespace wd::json
