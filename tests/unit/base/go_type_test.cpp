// One Go type name per value kind, shared by the formatter's messages and the JSON decoder's.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/go_type.h"
#include "common/json/time.h"

namespace wd {
namespace {

struct Named {
  static constexpr std::string_view kGoTypeName = "model.Named";
};
struct Unnamed {};

TEST(GoTypeName, EachKindHasGosName) {
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {GoTypeName<std::string>(), "string"},
      {GoTypeName<const char*>(), "string"},
      {GoTypeName<bool>(), "bool"},
      {GoTypeName<int>(), "int"},  // a plain int is Go's int, whatever its size
      {GoTypeName<unsigned>(), "uint32"},
      {GoTypeName<std::int8_t>(), "int8"},
      {GoTypeName<std::uint16_t>(), "uint16"},
      {GoTypeName<std::int64_t>(), "int64"},
      {GoTypeName<std::uint64_t>(), "uint64"},
      {GoTypeName<float>(), "float32"},
      {GoTypeName<double>(), "float64"},
      {GoTypeName<Error>(), "*errors.errorString"},
      {GoTypeName<json::Time>(), "time.Time"},
      {GoTypeName<Named>(), "model.Named"},
      {GoTypeName<Unnamed>(), "struct"},
      {GoTypeName<std::vector<std::string>>(), "[]string"},
      {GoTypeName<std::map<std::string, std::vector<int>>>(), "map[string][]int"},
      {GoTypeName<std::optional<std::vector<Named>>>(), "*[]model.Named"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace wd
