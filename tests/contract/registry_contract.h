// What every registry backend does alike: the system's, and the in-memory one that stands in for it
// in the unit tests. A backend joins by instantiating the suite with its adapter:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, RegistryContract, Adapter);
//
// The adapter offers:
//   platform::Registry& Get();
//   std::string Scratch() const;  a key name that is free below SOFTWARE (in both views) and below
//                                 SYSTEM when the test starts; everything below it goes at the end
//   void WriteTyped(std::string_view key, std::string_view name, platform::RegistryValueType type,
//                   platform::RegistryView view);
//                                 stores a value of a type other than text into an existing key, as
//                                 another program may have stored it
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "contract/result_code.h"
#include "platform/registry.h"

namespace wd::contract {

using View = platform::RegistryView;
using ValueType = platform::RegistryValueType;

// Runs one set of checks against any registry backend, entirely through the interface that the
// backend's adapter hands out. Every test works on a new fixture, which owns the adapter and binds
// the registry reference to it. A test makes its keys below Software() or System(), writes through
// the interface, or through WriteTyped for types other than text, then reads or lists the result
// back. Outcomes are compared as numbers: 0 for success, 2 for not found, 5 for a refused delete,
// 13 for a value of the wrong type.
template <class Backend>
class RegistryContract : public ::testing::Test {
 protected:
  static constexpr View kViews[] = {View::kDefault, View::k32, View::k64};

  // Serves both as trace text and, in two tests, as the last part of a key name, so the three
  // results must stay distinct and free of backslashes.
  static std::string ViewName(View view) {
    return view == View::k32 ? "View32" : view == View::k64 ? "View64" : "ViewDefault";
  }
  // Listings give a type as a plain number, so expected types are turned into numbers too. That
  // also covers values with no enumerator, such as 0x1234.
  static std::uint32_t Number(ValueType type) { return static_cast<std::uint32_t>(type); }

  // The path is built anew on each call, so the adapter's Scratch() has to return the same name
  // for the whole life of one test.
  std::string Software() const { return "SOFTWARE\\" + backend_.Scratch(); }
  std::string System() const { return "SYSTEM\\" + backend_.Scratch(); }

  /// Names and types as listed, for comparing without regard to the system's order.
  std::vector<std::pair<std::string, std::uint32_t>> Listed(const std::string& key, View view) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    auto values = registry_.ListValues(key, view);
    // This has to be an EXPECT: an ASSERT returns without a value, which a function returning a
    // vector can't do. The streamed error() is evaluated only when the check fails, so it is not
    // called on a good result. After a failure the caller gets an empty list, with the failure
    // already recorded.
    EXPECT_TRUE(values.has_value()) << key << ": " << values.error().Message();
    if (values) {
      for (const auto& v : *values) out.emplace_back(v.name, v.type);
    }
    return out;
  }

  // Must stay declared before registry_: members are initialised in declaration order, and
  // registry_ is bound by calling Get() on this object.
  Backend backend_;
  platform::Registry& registry_ = backend_.Get();
};

// Declares the suite without fixing its backend types. Because the fixture is a template base, the
// tests reach its members through this->, otherwise the names would not be looked up there.
TYPED_TEST_SUITE_P(RegistryContract);

TYPED_TEST_P(RegistryContract, TextValuesRoundTripInEachView) {
  const struct {
    std::string name;
    std::string data;
    bool expand;
  } values[] = {
      {"ImagePath", "\"C:\\Program Files\\x.exe\" -a", false},
      {"", "default text", false},  // the key's default value has the empty name
      {"Path", "%ProgramFiles%\\Korvalis", true},  // read back as stored, never expanded
      {"Empty", "", false},
      {"Long", std::string(511, 'a'), false},  // about the room of a first read, and past it
      {"Longer", std::string(512, 'b'), false},
      {"Longest", std::string(3000, 'c') + "\xE2\x82\xAC", false},
      {"W\xC3\xA9rt", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", false},
  };
  for (auto view : this->kViews) {
    SCOPED_TRACE(this->ViewName(view));
    // Each view gets a key of its own because the default and 64-bit views are the same place for
    // a 64-bit program. With one shared key, the 64-bit pass could succeed on values left by the
    // default pass.
    const std::string key = this->Software() + "\\" + this->ViewName(view);
    ASSERT_EQ(CodeOf(this->registry_.CreateKey(key, view)), 0);
    ASSERT_EQ(CodeOf(this->registry_.CreateKey(key, view)), 0) << "an existing key is fine";
    // All values are written before the first is read, so they have to live side by side in one
    // key; a write that disturbed another value would show below.
    for (const auto& v : values) ASSERT_EQ(CodeOf(this->registry_.WriteString(key, v.name, v.data, view, v.expand)), 0);

    std::vector<std::pair<std::string, std::uint32_t>> expected;
    for (const auto& v : values) {
      SCOPED_TRACE(v.name);
      // Starts as the opposite of the right answer, so a read that never sets the flag fails. For
      // "Path" it starts false and must come back true.
      bool expandable = !v.expand;
      EXPECT_EQ(TextOf(this->registry_.ReadString(key, v.name, view, platform::kKeyRead, &expandable)), v.data);
      EXPECT_EQ(expandable, v.expand) << "the read tells the type";
      // The right to query values is all a reader needs.
      EXPECT_EQ(TextOf(this->registry_.ReadString(key, v.name, view, platform::kKeyQueryValue)), v.data);
      expected.emplace_back(v.name, this->Number(v.expand ? ValueType::kExpandString : ValueType::kString));
    }
    // The match is exact apart from order: all eight values, the one with the empty name included,
    // and nothing else.
    EXPECT_THAT(this->Listed(key, view), ::testing::UnorderedElementsAreArray(expected));
  }
}

TYPED_TEST_P(RegistryContract, AWriteReplacesTheValueAndItsType) {
  const auto view = View::k32;
  const std::string key = this->Software();
  ASSERT_EQ(CodeOf(this->registry_.CreateKey(key, view)), 0);
  ASSERT_EQ(CodeOf(this->registry_.WriteString(key, "InstallDir", "C:\\old", view, false)), 0);
  // Differs from the first write in letter case, data and type at once, so the checks below can
  // tell a replaced value from a second one or from a kept type.
  ASSERT_EQ(CodeOf(this->registry_.WriteString(key, "INSTALLDIR", "%ProgramFiles%\\new", view, true)), 0);
  EXPECT_EQ(TextOf(this->registry_.ReadString(key, "InstallDir", view)), "%ProgramFiles%\\new");
  const auto listed = this->Listed(key, view);
  // An ASSERT, since listed[0] is read next and would be out of range on an empty list.
  ASSERT_EQ(listed.size(), 1u) << "one value, written twice";
  // Which of the two spellings survives is left open to the backend, so the name is compared
  // without regard to case.
  EXPECT_TRUE(EqualFoldASCII(listed[0].first, "InstallDir")) << listed[0].first;
  EXPECT_EQ(listed[0].second, this->Number(ValueType::kExpandString));
}

TYPED_TEST_P(RegistryContract, NamesMatchWithoutRegardToLetterCase) {
  const auto view = View::k64;
  ASSERT_EQ(CodeOf(this->registry_.CreateKey(this->Software() + "\\Korvalis", view)), 0);
  // Only "Inner" is new here. The upper-case path has to lead to the existing "Korvalis" key, or
  // the listing below would show two keys.
  ASSERT_EQ(CodeOf(this->registry_.CreateKey(ToUpperASCII(this->Software()) + "\\KORVALIS\\Inner", view)), 0);
  ASSERT_EQ(CodeOf(this->registry_.WriteString(this->Software() + "\\Korvalis", "EndpointID", "ep-1", view)), 0);

  EXPECT_EQ(TextOf(this->registry_.ReadString(ToLowerASCII(this->Software()) + "\\korvalis", "ENDPOINTID", view)),
            "ep-1");
  // A listing shows each key under the name it was created with.
  EXPECT_THAT(this->registry_.ListSubkeys(this->Software(), view).value_or(std::vector<std::string>{"<error>"}),
              ::testing::ElementsAre("Korvalis"));
  // A failed listing turns into the single name "<error>", which can't match "Inner", so the
  // failure shows up in the test's output instead of being read as a result.
  EXPECT_THAT(this->registry_.ListSubkeys(this->Software() + "\\korvalis", view)
                  .value_or(std::vector<std::string>{"<error>"}),
              ::testing::ElementsAre("Inner"));
}

TYPED_TEST_P(RegistryContract, SoftwareViewsAreSeparateAndSystemIsShared) {
  const std::string key = this->Software() + "\\Agent";
  ASSERT_EQ(CodeOf(this->registry_.CreateKey(key, View::k32)), 0);
  ASSERT_EQ(CodeOf(this->registry_.WriteString(key, "endpointid", "e-32", View::k32)), 0);

  EXPECT_EQ(TextOf(this->registry_.ReadString(key, "endpointid", View::k32)), "e-32");
  // The 64-bit view, which is the default view of a 64-bit program, does not see the 32-bit key...
  for (View view : {View::k64, View::kDefault}) {
    SCOPED_TRACE(this->ViewName(view));
    // Code 2 means not found. The key itself is absent in this view at this point, not just the
    // value.
    EXPECT_EQ(CodeOf(this->registry_.ReadString(key, "endpointid", view)), 2);
  }
  // ...except through the folder the 32-bit view is stored in.
  const std::string stored = "SOFTWARE\\WOW6432Node\\" + this->backend_.Scratch() + "\\Agent";
  EXPECT_EQ(TextOf(this->registry_.ReadString(stored, "endpointid", View::k64)), "e-32");

  // The same name in the 64-bit view is another key.
  ASSERT_EQ(CodeOf(this->registry_.CreateKey(key, View::k64)), 0);
  ASSERT_EQ(CodeOf(this->registry_.WriteString(key, "endpointid", "e-64", View::k64)), 0);
  // Read again after the 64-bit write: "e-32" must have survived it, which shows that the two keys
  // don't share storage.
  EXPECT_EQ(TextOf(this->registry_.ReadString(key, "endpointid", View::k32)), "e-32");
  EXPECT_EQ(TextOf(this->registry_.ReadString(key, "endpointid", View::k64)), "e-64");
  EXPECT_EQ(TextOf(this->registry_.ReadString(key, "endpointid", View::kDefault)), "e-64");

  // Below SYSTEM, where the services live, both views are one.
  const std::string shared = this->System() + "\\Services\\Shared";
  // One call makes the whole path, so CreateKey has to create the missing parent keys, here the
  // scratch key and "Services", as well as the last one.
  ASSERT_EQ(CodeOf(this->registry_.CreateKey(shared, View::k32)), 0);
  ASSERT_EQ(CodeOf(this->registry_.WriteString(shared, "ImagePath", "C:\\a.exe", View::k32)), 0);
  for (View view : {View::k64, View::kDefault}) {
    SCOPED_TRACE(this->ViewName(view));
    EXPECT_EQ(TextOf(this->registry_.ReadString(shared, "ImagePath", view)), "C:\\a.exe");
  }
}

TYPED_TEST_P(RegistryContract, MissingKeysAndValuesAreReportedAsNotFound) {
  for (auto view : this->kViews) {
    SCOPED_TRACE(this->ViewName(view));
    auto& reg = this->registry_;
    const std::string key = this->Software();
    const std::string missing = key + "\\NoSuchKey";
    ASSERT_EQ(CodeOf(reg.CreateKey(key, view)), 0);
    ASSERT_EQ(CodeOf(reg.WriteString(key, "Text", "t", view)), 0);

    // The operations return different result types. Each lambda reduces its own to an optional
    // error, so one loop can check them all. They capture by reference and run within the same
    // pass, while key, missing and view are still alive.
    const struct {
      const char* operation;
      std::function<std::optional<Error>()> run;  // the error the operation ends with
    } cases[] = {
        {"ReadString of a missing value", [&] { return ErrorOf(reg.ReadString(key, "NoSuchValue", view)); }},
        {"ReadString in a missing key", [&] { return ErrorOf(reg.ReadString(missing, "Text", view)); }},
        {"WriteString into a missing key", [&] { return ErrorOf(reg.WriteString(missing, "v", "d", view)); }},
        {"ReadDword of a missing value", [&] { return ErrorOf(reg.ReadDword(key, "NoSuchValue", view)); }},
        {"ReadDword in a missing key", [&] { return ErrorOf(reg.ReadDword(missing, "Number", view)); }},
        {"WriteDword into a missing key", [&] { return ErrorOf(reg.WriteDword(missing, "v", 7, view)); }},
        {"ListSubkeys of a missing key", [&] { return ErrorOf(reg.ListSubkeys(missing, view)); }},
        {"ListValues of a missing key", [&] { return ErrorOf(reg.ListValues(missing, view)); }},
        {"DeleteKey of a missing key", [&] { return ErrorOf(reg.DeleteKey(missing, view)); }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.operation);
      const std::optional<Error> e = c.run();
      // Stops the test when an operation succeeded, because e is dereferenced right after.
      ASSERT_TRUE(e.has_value()) << "succeeded";
      EXPECT_EQ(e->Code(), 2);
      EXPECT_FALSE(e->Message().empty());
    }
    // Writing a value never makes its key.
    EXPECT_EQ(CodeOf(reg.ListValues(missing, view)), 2);
    // The key still holds the value "Text", so values don't stand in the way of a delete, while a
    // subkey would (code 5). Deleting also lets the next view start without the key, which matters
    // as the default and 64-bit views share it.
    ASSERT_EQ(CodeOf(reg.DeleteKey(key, view)), 0);
  }
}

TYPED_TEST_P(RegistryContract, NumbersRoundTripAndAreNeitherTextNorReadFromOtherTypes) {
  // The last number has four different bytes, so a swapped byte order would read back as
  // 0x04030201. The largest shows a loss of range, and 0 has to come back as a real value, not as
  // a failure.
  const std::uint32_t numbers[] = {7, 0, 0xFFFFFFFFu, 0x01020304u};
  for (auto view : this->kViews) {
    SCOPED_TRACE(this->ViewName(view));
    auto& reg = this->registry_;
    const std::string key = this->Software() + "\\" + this->ViewName(view);
    ASSERT_EQ(CodeOf(reg.CreateKey(key, view)), 0);
    for (std::uint32_t n : numbers) {
      SCOPED_TRACE(n);
      ASSERT_EQ(CodeOf(reg.WriteDword(key, "TypesSupported", n, view)), 0);
      // Read under a lower-case name, so numbers follow the same case rule as text.
      auto read = reg.ReadDword(key, "typessupported", view);
      ASSERT_TRUE(read.has_value()) << read.error().Message();
      EXPECT_EQ(*read, n);
    }
    EXPECT_EQ(CodeOf(reg.ReadString(key, "TypesSupported", view)), 13) << "a number is not text";

    // A number written over text replaces the value and its type, and text is not read as a number.
    ASSERT_EQ(CodeOf(reg.WriteString(key, "Level", "7", view)), 0);
    // The text "7" looks like a number, yet it must be refused with code 13, not parsed.
    EXPECT_EQ(CodeOf(reg.ReadDword(key, "Level", view)), 13);
    ASSERT_EQ(CodeOf(reg.WriteDword(key, "LEVEL", 3, view)), 0);
    // A failed read gives 0 here, which differs from the expected 3, so it can't pass unnoticed.
    EXPECT_EQ(reg.ReadDword(key, "Level", view).value_or(0), 3u);
    this->backend_.WriteTyped(key, "Wide", ValueType::kQword, view);
    EXPECT_EQ(CodeOf(reg.ReadDword(key, "Wide", view)), 13) << "a QWORD is not read as a DWORD";
    // "TypesSupported" was written four times and "Level" twice, yet each is listed once. Type 4
    // is a DWORD and 11 a QWORD; "Level" had been text before, so its 4 shows that the type was
    // replaced.
    EXPECT_THAT(this->Listed(key, view),
                ::testing::UnorderedElementsAre(std::pair<std::string, std::uint32_t>("TypesSupported", 4),
                                                ::testing::Pair(::testing::Truly([](const std::string& name) {
                                                                  // The name was written as "Level" and then as
                                                                  // "LEVEL"; either spelling is accepted.
                                                                  return EqualFoldASCII(name, "Level");
                                                                }),
                                                                4u),
                                                std::pair<std::string, std::uint32_t>("Wide", 11)));
  }
}

TYPED_TEST_P(RegistryContract, NonTextValuesAreRefusedAsText) {
  const auto view = View::k64;
  const std::string key = this->Software();
  ASSERT_EQ(CodeOf(this->registry_.CreateKey(key, view)), 0);
  const struct {
    const char* name;
    ValueType type;
  } cases[] = {
      {"Number", ValueType::kDword},
      {"Wide", ValueType::kQword},
      {"Multi", ValueType::kMultiString},
      {"Binary", ValueType::kBinary},
      {"None", ValueType::kNone},
      {"Unknown", static_cast<ValueType>(0x1234)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key has to exist already, as WriteTyped only stores into existing keys.
    this->backend_.WriteTyped(key, c.name, c.type, view);
    auto r = this->registry_.ReadString(key, c.name, view);
    // Dereferencing r in the message is fine: it is evaluated only when the read succeeded, and
    // then prints the text that should not have come back.
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().Code(), 13);  // the data is invalid
  }
}

TYPED_TEST_P(RegistryContract, ListsSubkeysAndValuesWithTheirTypes) {
  const View view = View::k32;
  const std::string key = this->Software();
  const std::string longName(200, 'k');
  const std::vector<std::string> subkeys = {"{8D2A9C1E-0000-4B6B-9C3F-1234567890AB}", "b", longName,
                                            "Schl\xC3\xBCssel"};
  for (const std::string& s : subkeys) ASSERT_EQ(CodeOf(this->registry_.CreateKey(key + "\\" + s, view)), 0);
  // Makes sure that a listing goes one level deep: "grandchild" must show below "b" and not below
  // the key itself.
  ASSERT_EQ(CodeOf(this->registry_.CreateKey(key + "\\b\\grandchild", view)), 0);

  const std::vector<std::string> none;
  EXPECT_THAT(this->registry_.ListSubkeys(key, view).value_or(none), ::testing::UnorderedElementsAreArray(subkeys));
  EXPECT_THAT(this->registry_.ListSubkeys(key + "\\b", view).value_or(none), ::testing::ElementsAre("grandchild"));
  // Here an empty list is the right answer, so the empty fallback used above would hide an error.
  // The result is therefore checked for success first.
  auto leaf = this->registry_.ListSubkeys(key + "\\" + longName, view);
  ASSERT_TRUE(leaf.has_value()) << leaf.error().Message();
  EXPECT_TRUE(leaf->empty());

  ASSERT_EQ(CodeOf(this->registry_.WriteString(key, "DisplayName", "Korvalis Agent", view)), 0);
  ASSERT_EQ(CodeOf(this->registry_.WriteString(key, "Path", "%ProgramFiles%", view, true)), 0);
  // A value name may be longer than a key name can be, so 300 characters test the room a listing
  // allows for names. The empty data must not drop the value from the list.
  ASSERT_EQ(CodeOf(this->registry_.WriteString(key, std::string(300, 'v'), "", view)), 0);
  const std::pair<const char*, ValueType> typed[] = {
      {"Dword", ValueType::kDword}, {"Qword", ValueType::kQword},   {"Multi", ValueType::kMultiString},
      {"Binary", ValueType::kBinary}, {"Odd", static_cast<ValueType>(0x1234)},
  };
  std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"DisplayName", this->Number(ValueType::kString)},
      {"Path", this->Number(ValueType::kExpandString)},
      {std::string(300, 'v'), this->Number(ValueType::kString)},
  };
  for (const auto& [name, type] : typed) {
    this->backend_.WriteTyped(key, name, type, view);
    expected.emplace_back(name, this->Number(type));  // numbers the interface does not name pass through
  }
  EXPECT_THAT(this->Listed(key, view), ::testing::UnorderedElementsAreArray(expected));
  // "b" has a subkey but no values, and the values of its parent must not appear in it.
  EXPECT_THAT(this->Listed(key + "\\b", view), ::testing::IsEmpty());
}

TYPED_TEST_P(RegistryContract, DeletesOneKeyInTheGivenView) {
  const std::string parent = this->Software() + "\\Parent";
  // Creates "Parent" on the way, in the 32-bit view only; the next line makes a separate key of
  // that name in the 64-bit view.
  ASSERT_EQ(CodeOf(this->registry_.CreateKey(parent + "\\Child", View::k32)), 0);
  ASSERT_EQ(CodeOf(this->registry_.CreateKey(parent, View::k64)), 0);

  // The order matters, as each step relies on the ones before. The parent is refused with 5 while
  // "Child" exists, and goes with 0 once "Child" is deleted. Each repeated delete then gives 2,
  // which shows that the first one took effect.
  const struct {
    std::string key;
    View view;
    std::int64_t code;  // 0: deleted
  } steps[] = {
      {parent, View::k32, 5},              // it has a subkey
      {parent + "\\Child", View::k64, 2},  // only in the 32-bit view
      {parent + "\\Child", View::k32, 0},
      {parent + "\\Child", View::k32, 2},
      {parent, View::k32, 0},
      {parent, View::k32, 2},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.key + " in " + this->ViewName(s.view));
    EXPECT_EQ(CodeOf(this->registry_.DeleteKey(s.key, s.view)), s.code);
  }
  // The 64-bit key of the same name is untouched.
  EXPECT_EQ(CodeOf(this->registry_.ListSubkeys(parent, View::k64)), 0);
  // Only the 32-bit parent is gone, while the same path still lists in the 64-bit view.
  EXPECT_EQ(CodeOf(this->registry_.ListSubkeys(parent, View::k32)), 2);
}

// Each TYPED_TEST_P above has to be named here, after its definition; GoogleTest reports a test
// left off the list as an error. A new test therefore needs both its body and an entry here before
// backends can run it.
REGISTER_TYPED_TEST_SUITE_P(RegistryContract, TextValuesRoundTripInEachView, AWriteReplacesTheValueAndItsType,
                            NamesMatchWithoutRegardToLetterCase, SoftwareViewsAreSeparateAndSystemIsShared,
                            MissingKeysAndValuesAreReportedAsNotFound,
                            NumbersRoundTripAndAreNeitherTextNorReadFromOtherTypes, NonTextValuesAreRefusedAsText,
                            ListsSubkeysAndValuesWithTheirTypes, DeletesOneKeyInTheGivenView);

}  // namespace wd::contract
