// Record reading on arbitrary bytes: never a crash, and whatever reads back writes and re-reads
// to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/checksum/checksum.h"
#include "common/json/json.h"

namespace {

using namespace wd;

struct Item {
  std::string Name;
  std::int64_t Size = 0;
  bool Flag = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("name", &Item::Name), json::F("size", &Item::Size, json::kOmitEmpty),
                      json::F("flag", &Item::Flag)};
  }
};

struct Record {
  std::string Text;
  int Count = 0;
  std::uint32_t Id = 0;
  double Ratio = 0;
  json::Time When;
  std::vector<Item> Items;
  std::map<std::string, std::string> Tags;
  std::optional<Item> Extra;
  std::optional<std::vector<int>> Ports;
  checksum::Type Checksum;
  json::Any Anything;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("text", &Record::Text),   json::F("count", &Record::Count),
                      json::F("id", &Record::Id),       json::F("ratio", &Record::Ratio),
                      json::F("when", &Record::When),   json::F("items", &Record::Items),
                      json::F("tags", &Record::Tags),   json::F("extra", &Record::Extra, json::kOmitEmpty),
                      json::F("ports", &Record::Ports), json::F("checksum", &Record::Checksum),
                      json::F("any", &Record::Anything)};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Record r;
  if (!json::ReadString(&r, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  auto first = json::Serialize(r);
  if (!first) return 0;  // e.g. a time outside years 0..9999
  Record again;
  if (!json::ReadString(&again, *first)) std::abort();
  auto second = json::Serialize(again);
  if (!second || *second != *first) std::abort();
  return 0;
}
