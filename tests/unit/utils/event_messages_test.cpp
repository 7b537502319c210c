// The message source compiled into the program's resources holds exactly one message per event
// identifier of the catalogue, each one the entry's insertion string and numbered as reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "unit/test_data.h"
#include "utils/eventlog.h"

namespace wd::utils {
namespace {

struct Message {
  std::map<std::string, std::string> keywords;  ///< lower-cased keyword → value, as the header gives them
  std::vector<std::string> text;                ///< the lines up to the closing "."
};

/// The messages of a message-compiler source by identifier, and the keywords outside any message
/// (the file's header). Comment lines (";") are skipped; a repeated identifier fails the test.
struct MessageSource {
  std::map<std::uint32_t, Message> messages;
  std::map<std::string, std::string> header;
};

MessageSource Parse(const std::string& source) {
  MessageSource parsed;
  std::istringstream in(source);
  std::string line;
  Message current;
  bool inText = false;
  bool inMessage = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (inText) {
      if (line == ".") {
        const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(current.keywords["messageid"]));
        EXPECT_FALSE(parsed.messages.count(id)) << "message " << id << " twice";
        parsed.messages[id] = current;
        current = {};
        inText = inMessage = false;
      } else {
        current.text.push_back(line);
      }
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    const std::size_t eq = line.find('=');
    EXPECT_NE(eq, std::string::npos) << "not a keyword line: " << line;
    if (eq == std::string::npos) continue;
    const std::string keyword = ToLowerASCII(TrimSpaceASCII(line.substr(0, eq)));
    const std::string value = std::string(TrimSpaceASCII(line.substr(eq + 1)));
    if (keyword == "messageid") inMessage = true;
    if (inMessage) {
      current.keywords[keyword] = value;
      if (keyword == "language") inText = true;
    } else {
      parsed.header[keyword] = value;
    }
  }
  EXPECT_FALSE(inText) << "the last message lacks its closing \".\"";
  return parsed;
}

TEST(EventMessages, EveryCatalogueIdentifierHasItsMessageAndNoOtherMessageExists) {
  const std::string source = testing::ReadTestData("../../src/app/event_messages.mc");
  ASSERT_FALSE(source.empty()) << "src/app/event_messages.mc not found";
  const MessageSource parsed = Parse(source);

  std::set<std::uint32_t> catalogue;
  for (const EventDefinition& event : EventCatalogue()) {
    catalogue.insert({event.problemID, OkID(event.problemID), ResolvedID(event.problemID)});
  }
  std::vector<std::uint32_t> withoutMessage;
  for (std::uint32_t id : catalogue) {
    if (!parsed.messages.count(id)) withoutMessage.push_back(id);
  }
  std::vector<std::uint32_t> outsideCatalogue;
  for (const auto& [id, message] : parsed.messages) {
    if (!catalogue.count(id)) outsideCatalogue.push_back(id);
  }
  EXPECT_THAT(withoutMessage, ::testing::IsEmpty()) << "catalogue identifiers without a message";
  EXPECT_THAT(outsideCatalogue, ::testing::IsEmpty()) << "messages for no identifier of the catalogue";

  // No facility and no severity bits anywhere, so a message's number is the event identifier as
  // written; the text is the entry's one insertion string and nothing after it.
  EXPECT_FALSE(parsed.header.count("facilitynames"));
  for (const auto& [id, message] : parsed.messages) {
    SCOPED_TRACE(id);
    EXPECT_EQ(message.keywords.count("facility"), 0u);
    auto severity = message.keywords.find("severity");
    ASSERT_NE(severity, message.keywords.end());
    EXPECT_EQ(severity->second, "Success");
    EXPECT_EQ(message.keywords.at("language"), "English");
    EXPECT_THAT(message.text, ::testing::ElementsAre("%1%0"));
  }
}

}  // namespace
}  // namespace wd::utils
