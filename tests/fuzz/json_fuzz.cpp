// Record reading on arbitrary bytes: never a crash, and whatever reads back writes and re-reads
// to the same text. With WD_FUZZ_SEED_DIR set, it first writes its seed inputs into that folder:
// nesting at, just past and far past the accepted depth, which mutations then vary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Arrays and objects in turn below the record's "any" field, `depth` levels in all.
std::string Nested(int depth) {
  std::string open = "{\"any\":", close = "}";
  for (int level = 2; level <= depth; ++level) {
    open += level % 2 == 0 ? "[" : "{\"k\":";
    close.insert(0, level % 2 == 0 ? "]" : "}");
  }
  return open + "1" + close;
}

void WriteSeeds(const std::filesystem::path& folder) {
  const std::pair<const char*, std::string> seeds[] = {
      {"seed-nested-at-limit.json", Nested(json::kMaxNesting)},
      {"seed-nested-past-limit.json", Nested(json::kMaxNesting + 1)},
      {"seed-nested-unclosed.json", std::string(100'000, '[')},
      {"seed-record.json", R"({"text":"a","count":1,"items":[{"name":"x","size":2}],"tags":{"b":"c"},"any":{"k":[1,{"l":null}]}})"},
  };
  std::filesystem::create_directories(folder);
  for (const auto& [name, text] : seeds) std::ofstream(folder / name, std::ios::binary) << text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("WD_FUZZ_SEED_DIR"); folder != nullptr && *folder != '\0') WriteSeeds(folder);
  return 0;
}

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
