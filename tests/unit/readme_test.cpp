// The administrator's guide (README.md) against the program's own tables: every event identifier
// it names is one of the catalogue's, its event table is the catalogue, and every key of its key
// tables and of its JSON examples is a key of the records the program reads its files into.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/go_type.h"
#include "base/text.h"
#include "common/json/fields.h"
#include "model/agent_config.h"
#include "model/execution_context.h"
#include "model/watchdog_config.h"
#include "unit/test_data.h"
#include "utils/eventlog.h"

namespace wd {
namespace {

std::string Readme() { return wd::testing::ReadTestData("../../README.md"); }

// ---- the program's tables

template <class T>
void CollectKeys(std::set<std::string>& keys);

template <class M>
void CollectMemberKeys(std::set<std::string>& keys) {
  if constexpr (IsOptional<M>::value || IsVector<M>::value) {
    CollectMemberKeys<typename M::value_type>(keys);
  } else if constexpr (IsMap<M>::value) {
    CollectMemberKeys<typename M::mapped_type>(keys);
  } else if constexpr (json::Record<M>) {
    CollectKeys<M>(keys);
  }
}

// The JSON keys of a record and of every record inside it.
template <class T>
void CollectKeys(std::set<std::string>& keys) {
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          using Member = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
          if (!f.key.empty()) keys.emplace(f.key);
          CollectMemberKeys<Member>(keys);
        };
        (one(field), ...);
      },
      T::JsonFields());
}

// The keys of the watchdog's own files: its configuration (read as the watchdog's record, and by
// the reports as the agent's static record, for DownloadConfig and ValidateSSLCertificate), the
// restore file with its event state, and the snapshot file.
std::set<std::string> WatchdogFileKeys() {
  std::set<std::string> keys;
  CollectKeys<model::WatchdogPluginConfig>(keys);
  CollectKeys<model::CoreStaticConfig>(keys);
  CollectKeys<model::RestoreConfig>(keys);
  CollectKeys<model::EventInfo>(keys);
  keys.emplace(model::kEventStateHistoryKey);
  CollectKeys<model::ChecksumConfig>(keys);
  return keys;
}

std::set<std::uint32_t> CatalogueIDs() {
  std::set<std::uint32_t> ids;
  for (const auto& e : utils::EventCatalogue()) {
    ids.insert({e.problemID, utils::OkID(e.problemID), utils::ResolvedID(e.problemID)});
  }
  return ids;
}

// ---- what the guide names

std::vector<std::string> Lines(const std::string& text) { return SplitAt(text, '\n'); }

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells = SplitAt(row, '|');
  // "| a | b |": the text before the first and after the last bar is not a cell.
  if (cells.size() >= 2) cells = std::vector<std::string>(cells.begin() + 1, cells.end() - 1);
  for (auto& c : cells) c = std::string(TrimSpaceASCII(c));
  return cells;
}

// The names in backquotes of the first column of every table headed "key", "JSON type": the
// guide's tables of the keys of the watchdog's files.
std::vector<std::string> KeyTableKeys(const std::string& readme) {
  std::vector<std::string> keys;
  bool inKeyTable = false;
  for (const std::string& line : Lines(readme)) {
    if (!line.starts_with("|")) {
      inKeyTable = false;
      continue;
    }
    const auto cells = Cells(line);
    if (cells.empty()) continue;
    if (cells.size() >= 2 && cells[0] == "key" && cells[1] == "JSON type") {
      inKeyTable = true;
      continue;
    }
    if (!inKeyTable || cells[0].starts_with("---")) continue;
    static const std::regex quoted("`([^`]+)`");
    for (std::sregex_iterator m(cells[0].begin(), cells[0].end(), quoted), end; m != end; ++m) keys.push_back((*m)[1]);
  }
  return keys;
}

// Every key, at any depth, of every ```json block.
void CollectJsonKeys(const nlohmann::json& value, std::vector<std::string>& keys) {
  if (value.is_object()) {
    for (const auto& [key, inner] : value.items()) {
      keys.push_back(key);
      CollectJsonKeys(inner, keys);
    }
  } else if (value.is_array()) {
    for (const auto& inner : value) CollectJsonKeys(inner, keys);
  }
}

std::vector<std::string> JsonBlocks(const std::string& readme) {
  std::vector<std::string> blocks;
  std::string block;
  bool in = false;
  for (const std::string& line : Lines(readme)) {
    if (!in && line == "```json") {
      in = true;
      block.clear();
    } else if (in && line == "```") {
      in = false;
      blocks.push_back(block);
    } else if (in) {
      block += line + "\n";
    }
  }
  return blocks;
}

// Numbers in the ranges of the catalogue's identifiers (5000-5199, 9000-9199), wherever they stand.
std::set<std::uint32_t> NamedEventIDs(const std::string& readme) {
  static const std::regex id(R"((^|[^0-9A-Za-z,.])([59][01][0-9][0-9])(?![0-9A-Za-z]))");
  std::set<std::uint32_t> ids;
  for (std::sregex_iterator m(readme.begin(), readme.end(), id), end; m != end; ++m) {
    ids.insert(static_cast<std::uint32_t>(std::stoul((*m)[2])));
  }
  return ids;
}

// ---- the tests

TEST(ReadmeTest, EveryEventIdentifierItNamesIsInTheCatalogue) {
  const std::string readme = Readme();
  ASSERT_FALSE(readme.empty()) << "README.md not found at " << wd::testing::TestDataPath("../../README.md");
  const auto named = NamedEventIDs(readme);
  const auto known = CatalogueIDs();
  ASSERT_FALSE(named.empty());
  for (std::uint32_t id : named) EXPECT_TRUE(known.contains(id)) << "README.md names event " << id;
}

TEST(ReadmeTest, ItsEventTableIsTheCatalogue) {
  const std::string readme = Readme();
  for (const auto& e : utils::EventCatalogue()) {
    const std::string row = "| " + std::to_string(e.problemID) + " | `" + std::string(e.problemMessage) + "` | " +
                            std::to_string(utils::OkID(e.problemID)) + " | `" + std::string(e.okMessage) + "` | " +
                            std::to_string(utils::ResolvedID(e.problemID)) + " |";
    EXPECT_NE(readme.find(row + "\n"), std::string::npos) << "README.md lacks the row " << row;
  }
}

TEST(ReadmeTest, EveryConfigurationKeyItNamesIsAKeyOfTheProgramsRecords) {
  const std::string readme = Readme();
  const auto known = WatchdogFileKeys();

  const auto tableKeys = KeyTableKeys(readme);
  ASSERT_FALSE(tableKeys.empty()) << "no table headed \"key\", \"JSON type\" in README.md";
  for (const auto& key : tableKeys) EXPECT_TRUE(known.contains(key)) << "README.md's key table names " << key;

  // The examples are the watchdog's configuration file as deployed: its own record's keys only.
  std::set<std::string> configuration;
  CollectKeys<model::WatchdogPluginConfig>(configuration);
  const auto blocks = JsonBlocks(readme);
  ASSERT_FALSE(blocks.empty()) << "no JSON example in README.md";
  for (const auto& block : blocks) {
    const auto parsed = nlohmann::json::parse(block, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "README.md's JSON example does not parse:\n" << block;
    std::vector<std::string> keys;
    CollectJsonKeys(parsed, keys);
    for (const auto& key : keys) EXPECT_TRUE(configuration.contains(key)) << "README.md's JSON example has " << key;
  }
}

// The readers above find what they look for, and only that.
TEST(ReadmeTest, TheReadersFindTheNamesTheGuideGives) {
  const std::string text =
      "Event 5111, then 9112 for it; not 15111, 5111x, 5,111 or 5400.\n"
      "| key | JSON type | meaning |\n|---|---|---|\n| `TaskCreateParameter` | text | `NotAKey` |\n| `pluginPath`, `urlSuffix` | | |\n\n"
      "| key | value |\n|---|---|\n| `SOFTWARE\\Korvalis` | |\n"
      "```json\n{\"a\": {\"b\": [{\"c\": 1}]}}\n```\n";
  EXPECT_EQ(NamedEventIDs(text), (std::set<std::uint32_t>{5111, 9112}));
  EXPECT_THAT(KeyTableKeys(text), ::testing::ElementsAre("TaskCreateParameter", "pluginPath", "urlSuffix"));
  std::vector<std::string> keys;
  CollectJsonKeys(nlohmann::json::parse(JsonBlocks(text).at(0)), keys);
  EXPECT_THAT(keys, ::testing::ElementsAre("a", "b", "c"));
  // A key the records do not have is not among the known ones; nested keys are.
  const auto known = WatchdogFileKeys();
  EXPECT_FALSE(known.contains("NotAKey"));
  EXPECT_TRUE(known.contains("TimeoutMinute"));     // DownloadConfig's
  EXPECT_TRUE(known.contains("AgentServiceURL"));   // RegionURLs'
  EXPECT_TRUE(known.contains("triggerCount"));      // eventStateHistory's
}

}  // namespace
}  // namespace wd
