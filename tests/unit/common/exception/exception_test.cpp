// Exception records: the text is the code; the printed forms carry stack, data and cause.
#include <gtest/gtest.h>

#include "common/exception/exception.h"

namespace wd::exception {
namespace {

Error MakeRecord() { return New("JSONFileNotFound", Error("open C:\\x.json: The system cannot find the file specified.", 2)); }

TEST(Exception, TextIsTheCodeAndTheCauseStaysInside) {
  Error e = MakeRecord();
  EXPECT_EQ(e.Message(), "JSONFileNotFound");
  EXPECT_EQ(GetErrorCode(e), "JSONFileNotFound");
  ASSERT_NE(e.Inner(), nullptr);
  EXPECT_TRUE(e.Is(2));
  ASSERT_NE(e.Exception(), nullptr);
  ASSERT_FALSE(e.Exception()->callers.empty());
  EXPECT_LE(e.Exception()->callers.size(), 32u);
  EXPECT_NE(e.Exception()->callers[0].function.find("MakeRecord"), std::string::npos);
}

TEST(Exception, PrintedForms) {
  Error e = MakeRecord();
  const std::string v = Print(e, Verb::kValue);
  const std::string plus = Print(e, Verb::kPlusValue);
  // %v: the code on a line of its own, then the place of creation, then the cause.
  EXPECT_EQ(v.rfind("JSONFileNotFound\n\t\t", 0), 0u) << v;
  EXPECT_NE(v.find("MakeRecord"), std::string::npos);
  EXPECT_NE(v.find("exception_test.cpp:"), std::string::npos);
  EXPECT_TRUE(v.ends_with("\nopen C:\\x.json: The system cannot find the file specified.\n")) << v;
  // One stack entry is two lines: "\t\tfunction" and "\tfile:line".
  auto entries = [](const std::string& s) {
    std::size_t n = 0;
    for (std::size_t p = s.find("\n\t\t"); p != std::string::npos; p = s.find("\n\t\t", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(entries(v), 1u);
  EXPECT_EQ(entries(plus), e.Exception()->callers.size());
  EXPECT_EQ(Print(e, Verb::kString), "JSONFileNotFound\n");
  EXPECT_EQ(Print(e, Verb::kOther), "");
  Error plain("plain failure");
  EXPECT_EQ(Print(plain, Verb::kPlusValue), "plain failure");
}

TEST(Exception, DataAndNestedRecords) {
  Error inner = New("ErrInner");
  Error outer = WithData(New("ErrOuter", inner), {{"b", "2"}, {"a", "1"}});
  const std::string v = Print(outer, Verb::kValue);
  EXPECT_EQ(v.rfind("ErrOuter\n\tdata-map[a:1 b:2]\n\t\t", 0), 0u) << v;
  // The cause is printed in full too, and ends with its own line break.
  EXPECT_NE(v.find("\nErrInner\n\t\t"), std::string::npos) << v;
  EXPECT_EQ(outer.Message(), "ErrOuter");
}

}  // namespace
}  // namespace wd::exception
