// The placeholders of the program's messages print values as Go's fmt prints them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/exception/exception.h"
#include "common/fmt/fmt.h"
#include "common/json/fields.h"
#include "common/json/time.h"

namespace wd::fmt {
namespace {

// Checks the formatter by comparing finished texts with what Go prints for the same format and
// values. Values reach it in several ways: plain types directly, a record like this one through
// its own FormatTo, others through the field description they already have for JSON, and errors
// either as plain text or in the printed forms of an exception record. Mistakes in a format do not
// fail the call but show up inside the text. Errorf builds on the same placeholders and also keeps
// the wrapped error as the cause.
struct Task {
  std::string Name;
  int Count = 0;
  // The placeholder decides how much is shown: %v gives {self heal 2}, %+v adds the field names,
  // and %#v also adds the type name and quotes the text.
  void FormatTo(std::string& out, const Placeholder& ph) const {
    StructPrinter(out, ph, "model.Task").Field("Name", Name).Field("Count", Count).Done();
  }
};

// Both texts are complete before the loops start, so a failing row is known only by the index in
// its trace.
struct Case {
  std::string got;
  std::string want;
};

// A verb that does not fit its value is written out with type and value, as in %!d(string=x).
// Missing and extra arguments are marked in the text too. The width includes the sign, so %05d
// turns -42 into -0042.
TEST(Fmt, PlaceholdersPrintAsGoDoes) {
  const Error plain("access denied");
  const std::vector<std::string> words{"schtasks", "/Delete", "/F"};
  const std::map<std::string, int> counts{{"b", 2}, {"a", 1}};
  // An empty optional plays the part of a nil error: %v prints <nil>, while %s and %d report it as
  // a wrong value.
  const std::optional<Error> none;
  const Task task{"self heal", 2};
  const std::vector<Task> tasks{{"a", 1}};
  const char* cText = "c text";
  // The largest 64-bit unsigned value; passing through a signed type would print it as -1.
  const std::uint64_t big = 18446744073709551615ULL;
  const Case cases[] = {
      // texts
      {Sprintf("%s|%v", "abc", std::string("def")), "abc|def"},
      {Sprintf("%s", cText), "c text"},
      {Sprintf("[%5s][%-5s][%.2s]", "ab", "ab", "abcdef"), "[   ab][ab   ][ab]"},
      {Sprintf("%q", "a\"b\n\\"), R"("a\"b\n\\")"},
      {Sprintf("%#v", "x"), R"("x")"},
      {Sprintf("%x %X", "hi", "hi"), "6869 6869"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      // numbers
      {Sprintf("%d %d %v", 42, -7, 0), "42 -7 0"},
      {Sprintf("/ST %02d:%02d", 9, 5), "/ST 09:05"},
      {Sprintf("%02d %05d %-4d|", 123, -42, 7), "123 -0042 7   |"},
      {Sprintf("%x %X %#x %x", 255, 255, 255, -255), "ff FF 0xff -ff"},
      {Sprintf("%+d %+v %o %b", 5, 5, 8, 5), "+5 5 10 101"},
      {Sprintf("%d %v", big, std::size_t{3}), "18446744073709551615 3"},
      {Sprintf("%c %U", 65, 0x41), "A U+0041"},
      {Sprintf("%s", 12), "%!s(int=12)"},
      {Sprintf("%v %v %v %v %v", 1.5, 1e6, 123456.0, 0.0001, 0.00001), "1.5 1e+06 123456 0.0001 1e-05"},
      {Sprintf("%v %v", 1e21, -2.5e-7), "1e+21 -2.5e-07"},
      {Sprintf("%.2f|%5.1f|%e|%f", 3.14159, 3.14159, 1234.5, 0.5), "3.14|  3.1|1.234500e+03|0.500000"},
      // bool
      {Sprintf("%t %v %d", true, false, true), "true false %!d(bool=true)"},
      // lists, maps, records
      {Sprintf("%v", words), "[schtasks /Delete /F]"},
      {Sprintf("%q", words), R"(["schtasks" "/Delete" "/F"])"},
      {Sprintf("%#v", words), R"([]string{"schtasks", "/Delete", "/F"})"},
      {Sprintf("%v", counts), "map[a:1 b:2]"},
      {Sprintf("%v|%+v", task, task), "{self heal 2}|{Name:self heal Count:2}"},
      {Sprintf("%#v", task), R"(model.Task{Name:"self heal", Count:2})"},
      {Sprintf("%+v", tasks), "[{Name:a Count:1}]"},
      // errors
      {Sprintf("%v|%s|%+v|%w", plain, plain, plain, plain), "access denied|access denied|access denied|access denied"},
      {Sprintf("%q", plain), R"("access denied")"},
      {Sprintf("%#v", plain), R"(&errors.errorString{s:"access denied"})"},
      {Sprintf("%d", plain), "%!d(*errors.errorString=&{access denied})"},
      {Sprintf("%v %s %d", none, none, none), "<nil> %!s(<nil>) %!d(<nil>)"},
      {Sprintf("%w", 3), "%!w(int=3)"},
      // the format itself
      {Sprintf("100%%"), "100%"},
      {Sprintf("100%"), "100%!(NOVERB)"},
      {Sprintf("%d and %s", 1), "1 and %!s(MISSING)"},
      {Sprintf("plain", 1, "b"), "plain%!(EXTRA int=1, string=b)"},
      {Sprintf("caf\xC3\xA9 %s", "\xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(cases[i].got, cases[i].want);
  }
}

// Records described for JSON print from their description: Go names, declared order, every field.
struct Step {
  std::string Name;
  int Tries = 0;
  // The type name shows under %#v and in the list of extra arguments. Place has none and appears
  // there as "struct".
  static constexpr std::string_view kGoTypeName = "model.Step";
  static constexpr auto JsonFields() {
    // The key "name" differs from the Go name, so GoName supplies the latter; Tries needs no
    // second name. Leaving out empty values applies to JSON only: a step with no tries still
    // prints Tries:0.
    return std::tuple{json::F("name", &Step::Name).GoName("Name"), json::F("Tries", &Step::Tries, json::kOmitEmpty)};
  }
};

struct Place {
  std::string Host;
  static constexpr auto JsonFields() { return std::tuple{json::F("host", &Place::Host).GoName("Host")}; }
};

struct Report {
  Place Where;
  json::Time At;
  std::vector<Step> Steps;
  std::optional<Step> Last;
  std::map<std::string, int> Counts;
  static constexpr auto JsonFields() {
    using json::F;
    // Inline merges the fields of Where into the outer object in JSON, but printing keeps them
    // nested under the given name, as {Place:{Host:h1} ...}.
    return std::tuple{json::Inline(&Report::Where).GoName("Place"), F("at", &Report::At).GoName("At"),
                      F("steps", &Report::Steps, json::kOmitEmpty).GoName("Steps"),
                      F("last", &Report::Last, json::kOmitEmpty).GoName("Last"), F("Counts", &Report::Counts)};
  }
};

TEST(Fmt, DescribedRecordsPrintFromTheirDescription) {
  // The values follow the order of the members. The second step is empty on purpose, to show that
  // its fields are still printed, and the empty braces leave Last unset, which prints as <nil>.
  const Report report{{"h1"}, json::Time::Parse("2026-01-02T03:04:05.5Z").value(), {{"a", 1}, {"", 0}}, {}, {{"x", 2}}};
  const Step step{"a", 1};
  const Case cases[] = {
      {Sprintf("%+v", report),
       "{Place:{Host:h1} At:2026-01-02T03:04:05.5Z Steps:[{Name:a Tries:1} {Name: Tries:0}] Last:<nil> Counts:map[x:2]}"},
      {Sprintf("%v", report), "{{h1} 2026-01-02T03:04:05.5Z [{a 1} { 0}] <nil> map[x:2]}"},
      {Sprintf("%#v", step), R"(model.Step{Name:"a", Tries:1})"},
      {Sprintf("%d", step), "{%!d(string=a) 1}"},
      {Sprintf("-", step, report.Where), "-%!(EXTRA model.Step={a 1}, struct={h1})"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(cases[i].got, cases[i].want);
  }
}

// Of the verbs tried here, only %+v selects the long form with the whole stack. %#v falls back to
// the form of %v, %s gives the code with a line break, and %d and %q print nothing.
TEST(Fmt, ExceptionRecordsPrintTheirPrintedForms) {
  const Error inner("disk full");
  const Error record = exception::New("ErrJSONFileCreateError", inner);
  // Compared with Print instead of a fixed text, because the form contains the place where the
  // record was created.
  EXPECT_EQ(Sprintf("%v", record), exception::Print(record, exception::Verb::kValue));
  EXPECT_EQ(Sprintf("%+v", record), exception::Print(record, exception::Verb::kPlusValue));
  EXPECT_EQ(Sprintf("%#v", record), exception::Print(record, exception::Verb::kValue));
  EXPECT_EQ(Sprintf("[%s]", record), "[ErrJSONFileCreateError\n]");
  EXPECT_EQ(Sprintf("[%d][%q]", record, record), "[][]");
  // The value form names the code, the place of creation and the cause.
  const std::string v = Sprintf("%v", record);
  EXPECT_EQ(v.rfind("ErrJSONFileCreateError\n", 0), 0u);
  EXPECT_NE(v.find("disk full"), std::string::npos);
}

TEST(Fmt, ErrorfWrapsTheErrorOfW) {
  const Error inner("open C:\\x: access denied", 5);
  // %w does two things: it prints the message of inner in its place and stores inner as the cause.
  // That is why Is(5) finds a code that the outer text was never given.
  const Error e = Errorf("Fail to open file : %+v. Cause : %w", "C:\\x", inner);
  EXPECT_EQ(e.Message(), "Fail to open file : C:\\x. Cause : open C:\\x: access denied");
  ASSERT_NE(e.Inner(), nullptr);
  EXPECT_EQ(*e.Inner(), inner);
  EXPECT_TRUE(e.Is(5));

  const Error flat = Errorf("no cause %v", 3);
  EXPECT_EQ(flat.Message(), "no cause 3");
  // Without %w there is no cause to store, so Inner gives null.
  EXPECT_EQ(flat.Inner(), nullptr);
}

}  // namespace
}  // namespace wd::fmt
