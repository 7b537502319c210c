// The formatting core: placeholder parsing and the printers of the basic kinds.
#include "common/fmt/fmt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/shortest_float.h"
#include "base/utf8.h"
#include "common/exception/exception.h"

namespace wd::fmt {
namespace {

// Fills printf-style templates. Append walks the format, reads each placeholder into a Placeholder
// and passes it to the matching Arg, whose Format leads through FormatValue back to the printers
// here. The basic printers build a value's text first, then usually let Pad bring it to the asked
// width; a verb that does not fit the value goes to BadVerb instead. All output is appended to the
// caller's string, so nested values and StructPrinter can write into the same one, and nothing is
// kept between calls.
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Width and precision count characters (code points), as Go counts runes.
std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes have the form 10xxxxxx, so counting the other bytes counts characters:
    // "é" (C3 A9) counts once.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The cut falls only in front of a byte that starts a character, so no character is split. With 2
// runes, "aéb" is cut at byte 3, where the third start is met and `seen` is already 2. The result
// is a view into `s`; callers pass `runes` only when it is not negative.
std::string_view TruncateRunes(std::string_view s, int runes) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == static_cast<std::size_t>(runes)) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

// Pads `text` to the width of the placeholder: blanks on the left (or right with '-').
void Pad(std::string& out, const Placeholder& ph, std::string_view text, bool zeroAllowed = false) {
  std::size_t n = RuneCount(text);
  // A width of -1 means none and has to be tested before the cast, which would turn it into a huge
  // number. Text longer than the width is never cut.
  if (ph.width < 0 || n >= static_cast<std::size_t>(ph.width)) {
    out += text;
    return;
  }
  std::size_t fill = static_cast<std::size_t>(ph.width) - n;
  if (ph.minus) {
    out += text;
    out.append(fill, ' ');
  } else {
    // Zeros need both the flag and the caller's consent: "%05s" of "ab" gives "000ab". Numbers do
    // not ask for them here, since their zeros belong after the sign and they insert them before
    // calling.
    out.append(fill, zeroAllowed && ph.zero ? '0' : ' ');
    out += text;
  }
}

void AppendHexBytes(std::string& out, std::string_view s, bool upper) {
  const char* digits = upper ? kUpperHex : kLowerHex;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    char32_t r = 0;
    std::size_t len = DecodeUtf8(s, i, r);
    // Length 0 marks a byte that does not decode. It is written as hex, such as \xff, and the scan
    // moves on by one byte so that the text after it is still read normally.
    if (len == 0) {
      out += "\\x";
      AppendHexBytes(out, s.substr(i, 1), false);
      ++i;
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // The control characters without a short escape take a single byte in UTF-8, so the hex of
        // that one byte is the whole escape: 0x1B gives \x1b.
        if (r < 0x20 || r == 0x7F) {
          out += "\\x";
          AppendHexBytes(out, s.substr(i, 1), false);
        } else if ((r >= 0x80 && r < 0xA0) || r == 0x2028 || r == 0x2029 || r == 0xFEFF) {
          // Not printable: Go writes \u escapes for these.
          char buf[8];
          // The values that get here have at most four hex digits, so the escape is six characters
          // and fits `buf` with its terminator.
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
          out += buf;
        } else {
          out += s.substr(i, len);
        }
    }
    i += len;
  }
  out += '"';
}

// Width and flags play no part here: "%5d" of "abc" still gives "%!d(string=abc)".
void BadVerb(std::string& out, const Placeholder& ph, std::string_view goType, std::string_view plain) {
  out += "%!";
  out += ph.verb;
  out += '(';
  out += goType;
  out += '=';
  out += plain;
  out += ')';
}

void FormatString(std::string& out, const Placeholder& ph, std::string_view s) {
  switch (ph.verb) {
    case 'v':
      if (ph.sharp) {
        std::string q;
        AppendQuoted(q, s);
        Pad(out, ph, q);
        return;
      }
      [[fallthrough]];
    case 's':
      // Precision cuts before the width pads: "%5.2s" of "abc" gives three blanks and "ab".
      Pad(out, ph, ph.precision >= 0 ? TruncateRunes(s, ph.precision) : s, true);
      return;
    case 'q': {
      std::string q;
      // Backquoted text has no escapes, so a text holding a backquote, line break, carriage return
      // or tab takes the escaped form instead.
      if (ph.sharp && s.find_first_of("`\n\r\t") == std::string_view::npos) {
        q += '`';
        q += s;
        q += '`';
      } else {
        AppendQuoted(q, ph.precision >= 0 ? TruncateRunes(s, ph.precision) : s);
      }
      Pad(out, ph, q);
      return;
    }
    case 'x':
    case 'X': {
      std::string h;
      AppendHexBytes(h, s, ph.verb == 'X');
      Pad(out, ph, h);
      return;
    }
    default:
      BadVerb(out, ph, "string", s);
  }
}

void FormatBool(std::string& out, const Placeholder& ph, bool b) {
  if (ph.verb == 't' || ph.verb == 'v') {
    Pad(out, ph, b ? "true" : "false");
  } else {
    BadVerb(out, ph, "bool", b ? "true" : "false");
  }
}

namespace {

// Go's fmtInteger: precision as minimum digits, zero padding to the width, sign and prefixes.
void Integer(std::string& out, const Placeholder& ph, bool negative, std::uint64_t magnitude, std::string_view goType,
             bool isUnsigned) {
  int base = 10;
  bool upper = false;
  std::string_view prefix;
  switch (ph.verb) {
    case 'v':
      // Only unsigned values turn to hex under %#v: an unsigned 255 prints 0xff, a signed one 255.
      if (ph.sharp && isUnsigned) {
        base = 16;
        prefix = "0x";
      }
      break;
    case 'd': break;
    case 'x': base = 16; if (ph.sharp) prefix = "0x"; break;
    case 'X': base = 16; upper = true; if (ph.sharp) prefix = "0X"; break;
    case 'o': base = 8; if (ph.sharp) prefix = "0"; break;
    case 'O': base = 8; prefix = "0o"; break;
    case 'b': base = 2; if (ph.sharp) prefix = "0b"; break;
    case 'c':
    case 'q':
    case 'U': {
      // Code points end at 0x10FFFF, and the cast to char32_t below would cut a larger magnitude
      // down to some unrelated character.
      if (negative || magnitude > 0x10FFFF) {
        AppendUtf8(out, kReplacementChar);
        return;
      }
      std::string rune;
      const char32_t r = static_cast<char32_t>(magnitude);
      AppendUtf8(rune, r);
      if (ph.verb == 'c') {
        Pad(out, ph, rune);
      } else if (ph.verb == 'q') {
        std::string q;
        AppendQuoted(q, rune);
        q.front() = '\'';
        q.back() = '\'';
        Pad(out, ph, q);
      } else {
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
        Pad(out, ph, buf);
      }
      return;
    }
    default: {
      // The magnitude has lost its sign, so it is put back for the %v form that BadVerb shows.
      std::string plain;
      if (negative) plain += '-';
      plain += std::to_string(magnitude);
      BadVerb(out, ph, goType, plain);
      return;
    }
  }
  const char* digits = upper ? kUpperHex : kLowerHex;
  std::string body;
  // Precision 0 with value 0 leaves the digits empty, so "%.0d" of 0 prints nothing. Otherwise the
  // loop runs at least once, which gives a plain zero its "0".
  if (!(ph.precision == 0 && magnitude == 0)) {
    // The longest case is 64 binary digits. They are produced lowest first and copied out
    // backwards: 10 in base 2 is stored as 0, 1, 0, 1 and printed as 1010.
    char buf[72];
    int n = 0;
    do {
      buf[n++] = digits[magnitude % static_cast<unsigned>(base)];
      magnitude /= static_cast<unsigned>(base);
    } while (magnitude != 0);
    while (n > 0) body += buf[--n];
  }
  // Precision is a minimum number of digits, without sign and prefix: "%.5d" of 42 gives 00042.
  if (ph.precision > 0 && body.size() < static_cast<std::size_t>(ph.precision)) {
    body.insert(0, static_cast<std::size_t>(ph.precision) - body.size(), '0');
  }
  // A minus wins over '+', and '+' over a blank. Under %v both flags are passed over, because
  // there '+' asks for field names and not for a sign.
  std::string sign;
  if (negative) {
    sign = "-";
  } else if (ph.plus && ph.verb != 'v') {
    sign = "+";
  } else if (ph.space && ph.verb != 'v') {
    sign = " ";
  }
  std::string head = sign;
  head += prefix;
  // Zero padding fills between the sign and the digits; not with '-' or a precision.
  if (ph.zero && !ph.minus && ph.precision < 0 && ph.width > 0) {
    // Sign and prefix count towards the width: "%06d" of -42 has 3 characters and gets 3 zeros,
    // giving -00042, and "%#06x" of 255 gives 0x00ff.
    std::size_t have = head.size() + body.size();
    if (have < static_cast<std::size_t>(ph.width)) body.insert(0, static_cast<std::size_t>(ph.width) - have, '0');
    out += head;
    out += body;
    return;
  }
  Pad(out, ph, head + body);
}

}  // namespace

void FormatInt(std::string& out, const Placeholder& ph, std::int64_t v, std::string_view goType) {
  // The negation is done on the unsigned value because -v overflows for the smallest int64. There
  // ~x + 1 yields 2^63, which fits; for -5 it yields 5.
  std::uint64_t magnitude = v < 0 ? (~static_cast<std::uint64_t>(v) + 1) : static_cast<std::uint64_t>(v);
  Integer(out, ph, v < 0, magnitude, goType, false);
}

void FormatUint(std::string& out, const Placeholder& ph, std::uint64_t v, std::string_view goType) {
  Integer(out, ph, false, v, goType, true);
}

void FormatFloat(std::string& out, const Placeholder& ph, double v, std::string_view goType) {
  std::string num;
  // NaN is the one value that differs from itself.
  if (v != v) {
    num = "NaN";
  } else if (v == std::numeric_limits<double>::infinity()) {
    num = "+Inf";
  } else if (v == -std::numeric_limits<double>::infinity()) {
    num = "-Inf";
  } else {
    char verb = ph.verb;
    if (verb == 'v') verb = 'g';
    if (verb != 'g' && verb != 'G' && verb != 'e' && verb != 'E' && verb != 'f' && verb != 'F') {
      std::string plain;
      // A default Placeholder carries the verb 'v', which is turned into 'g' above, so this inner
      // call cannot come back here and the recursion ends after one level.
      Placeholder v2;
      FormatFloat(plain, v2, v, goType);
      BadVerb(out, ph, goType, plain);
      return;
    }
    if ((verb == 'g' || verb == 'G') && ph.precision < 0) {
      // Go's shortest form: the fewest digits that read back exactly, in %e form when the
      // exponent is below -4 or at least 6 (strconv's 'g' with precision -1).
      const ShortestDecimal d = ShortestDecimalOf(v);
      if (d.negative) num += '-';
      // 123456 has exponent 5 and stays positional; 1234567 has exponent 6 and takes the
      // exponential form.
      if (d.exponent < -4 || d.exponent >= 6) {
        AppendExponential(num, d, verb == 'G' ? 'E' : 'e', 2);
      } else {
        AppendPositional(num, d);
      }
    } else {
      int precision = ph.precision >= 0 ? ph.precision : 6;
      // The '*' takes the precision as an argument, so only the verb has to be put into the C
      // format: 3.14159 with "%.2f" gives 3.14.
      char format[8] = {'%', '.', '*', verb, 0};
      char buf[512];
      std::snprintf(buf, sizeof buf, format, precision, v);
      num = buf;
    }
    if (ph.plus && ph.verb != 'v' && num.front() != '-') {
      std::string withSign(1, '+');
      withSign += num;
      num = std::move(withSign);
    }
  }
  bool finite = num.find_first_of("IN") == std::string::npos;
  if (finite && ph.zero && !ph.minus && ph.width > 0 && num.size() < static_cast<std::size_t>(ph.width)) {
    // Zeros go between the sign and the digits.
    std::size_t signLen = (num.front() == '-' || num.front() == '+') ? 1 : 0;
    // "%08.2f" of -3.14159 starts as "-3.14", 5 characters, and gets 3 zeros after the sign:
    // -0003.14. The width is then reached and Pad adds nothing.
    num.insert(signLen, static_cast<std::size_t>(ph.width) - num.size(), '0');
  }
  Pad(out, ph, num);
}

void FormatError(std::string& out, const Placeholder& ph, const Error& e) {
  if (e.Exception() != nullptr) {
    // An exception record prints itself: %s, %v, %+v (and %w in Errorf) have forms, any other
    // verb prints nothing.
    exception::Verb verb = exception::Verb::kOther;
    if (ph.verb == 's') verb = exception::Verb::kString;
    if (ph.verb == 'v' || ph.verb == 'w') verb = ph.plus ? exception::Verb::kPlusValue : exception::Verb::kValue;
    // The printed form goes out as it is; width and precision are not applied to a record.
    out += exception::Print(e, verb);
    return;
  }
  switch (ph.verb) {
    case 'v':
      if (ph.sharp) {
        std::string q = "&errors.errorString{s:";
        AppendQuoted(q, e.Message());
        q += '}';
        out += q;
        return;
      }
      [[fallthrough]];
    case 's':
    case 'w':
    case 'q':
    case 'x':
    case 'X': {
      // FormatString knows no 'w', so the copy changes the verb to 's' but keeps width, precision
      // and flags.
      Placeholder s = ph;
      if (s.verb == 'v' || s.verb == 'w') s.verb = 's';
      FormatString(out, s, e.Message());
      return;
    }
    default:
      BadVerb(out, ph, "*errors.errorString", std::string("&{").append(e.Message()).append("}"));
  }
}

StructPrinter::StructPrinter(std::string& out, const Placeholder& ph, std::string_view goTypeName)
    : out_(out), ph_(ph) {
  // The opening brace is written here and the closing one by Done(), so each printer needs exactly
  // one Done() after its last field. Without fields the result is "{}".
  if (ph_.SharpV()) out_ += goTypeName;
  out_ += '{';
}

void StructPrinter::Separator(std::string_view name) {
  // Runs before each field's value; `first_` keeps the separator away from the opening brace.
  if (!first_) out_ += ph_.SharpV() ? ", " : " ";
  first_ = false;
  if (ph_.PlusV() || ph_.SharpV()) {
    out_ += name;
    out_ += ':';
  }
}

// Each round copies the text up to the next '%', reads flags, width, precision and verb in that
// order, and prints at most one argument. Mistakes in the format are written into the output and
// not reported, so the result says nothing about them.
int Append(std::string& out, std::string_view format, std::span<const Arg> args) {
  std::size_t next = 0;
  int wrapped = -1;
  const std::size_t n = format.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out += format.substr(i);
      break;
    }
    out += format.substr(i, pct - i);
    i = pct + 1;
    Placeholder ph;
    // Flags may come in any order. A leading '0' is taken here, before the width is read, so
    // "%02d" means zero padding and width 2.
    for (; i < n; ++i) {
      char c = format[i];
      if (c == '+') ph.plus = true;
      else if (c == '#') ph.sharp = true;
      else if (c == '-') ph.minus = true;
      else if (c == '0') ph.zero = true;
      else if (c == ' ') ph.space = true;
      else break;
    }
    // Without a digit the target keeps its -1, meaning none. The limit on `v` stops the reading
    // before an int could overflow: at most seven digits of a number without leading zeros are
    // taken.
    auto number = [&](int& target) {
      int v = 0;
      bool any = false;
      while (i < n && format[i] >= '0' && format[i] <= '9' && v < 1000000) {
        v = v * 10 + (format[i] - '0');
        ++i;
        any = true;
      }
      if (any) target = v;
      return any;
    };
    number(ph.width);
    if (i < n && format[i] == '.') {
      ++i;
      // A dot without digits means precision 0, which differs from no dot at all.
      if (!number(ph.precision)) ph.precision = 0;
    }
    // The format ended inside a placeholder: "50%" prints "50%!(NOVERB)". Unused arguments are
    // still listed below.
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb is one character; a multi-byte one is taken whole so the output stays UTF-8.
    std::size_t verbLen = 1;
    char32_t r = 0;
    // A malformed byte decodes to length 0; taking at least one byte keeps the loop moving.
    if (static_cast<unsigned char>(format[i]) >= 0x80) verbLen = std::max<std::size_t>(1, DecodeUtf8(format, i, r));
    std::string_view verbText = format.substr(i, verbLen);
    i += verbLen;
    ph.verb = verbLen == 1 ? verbText[0] : '?';
    if (ph.verb == '%') {
      out += '%';
      continue;
    }
    // `next` stays where it is, so every later placeholder reports itself missing too: "%s %s"
    // with only "a" gives "a %!s(MISSING)".
    if (next >= args.size()) {
      out += "%!";
      out += verbText;
      out += "(MISSING)";
      continue;
    }
    const Arg& arg = args[next];
    if (ph.verb == 'w') {
      // Only the first %w that meets an error is remembered; later ones just print. On a value
      // that is not an error the verb stays 'w', and a text then prints as "%!w(string=abc)".
      if (wrapped < 0 && arg.AsError() != nullptr) wrapped = static_cast<int>(next);
      if (arg.AsError() != nullptr) ph.verb = 'v';
    }
    if (verbLen > 1) {
      out += "%!";
      out += verbText;
      out += '(' + arg.TypeName() + '=';
      arg.Format(out, Placeholder{});
      out += ')';
    } else {
      arg.Format(out, ph);
    }
    ++next;
  }
  // Arguments no placeholder used are listed with type and value: the format "a" with the int 3
  // gives "a%!(EXTRA int=3)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += args[k].TypeName();
      out += '=';
      args[k].Format(out, Placeholder{});
    }
    out += ')';
  }
  return wrapped;
}

}  // namespace wd::fmt
