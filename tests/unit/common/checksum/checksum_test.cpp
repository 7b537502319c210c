// Checksum types, their JSON form, and calculation and validation over streams.
#include <gtest/gtest.h>

#include <sstream>

#include "common/checksum/checksum.h"
#include "common/json/json.h"
#include "fakes/fake_platform.h"

namespace wd::checksum {
namespace {

// Checks checksum types from three sides: the lookup by name, the JSON field, and the service that
// digests a stream. The lookup trims and ignores case, while the JSON reader ignores case only.
// Text that neither recognises becomes the none type instead of an error. That type still has a
// service, which gives an empty digest and accepts whatever is expected, so callers need no
// special case for it.
TEST(ChecksumType, NamesResolveTrimmedAndUpperCased) {
  struct Case {
    const char* name;
    Type want;
  } cases[] = {
      {"MD5", MD5()},   {"  md5 ", MD5()},  {"sha1", SHA1()},   {"Sha256", SHA256()},
      {"SHA-256", None()}, {"", None()},    {"NONE", None()},   {"crc32", None()},
  };
  for (const auto& c : cases) EXPECT_EQ(GetType(c.name), c.want) << c.name;
  // The value carries its own double quotes: it is the name as JSON text, not the bare name.
  EXPECT_EQ(MD5().value, "\"MD5\"");
  EXPECT_EQ(SHA256().order, 4);
}

// A minimal record with one checksum field, so that reading and writing go through the same field
// description a real record would use.
struct Holder {
  Type ChecksumType;
  static constexpr auto JsonFields() { return std::tuple{json::F("ChecksumType", &Holder::ChecksumType)}; }
};

// Spaces are not trimmed here, so " md5 " gives none although GetType accepts it. A number, null
// or an object gives none too, and the read as a whole still succeeds.
TEST(ChecksumType, JsonFormReadsLeniently) {
  struct Case {
    const char* json;
    Type want;
  } cases[] = {
      {R"({"ChecksumType":"sha1"})", SHA1()},   {R"({"ChecksumType":"MD5"})", MD5()},
      {R"({"ChecksumType":"SHA256"})", SHA256()}, {R"({"ChecksumType":5})", None()},
      {R"({"ChecksumType":null})", None()},     {R"({"ChecksumType":" md5 "})", None()},
      {R"({"ChecksumType":{"a":1}})", None()},
  };
  for (const auto& c : cases) {
    Holder h;
    // Starting from SHA1 shows that the reader overwrites the field: the rows that want none would
    // fail if 5 or null left it untouched.
    h.ChecksumType = SHA1();
    ASSERT_TRUE(json::ReadString(&h, c.json).has_value()) << c.json;
    EXPECT_EQ(h.ChecksumType, c.want) << c.json;
  }
  Holder h{MD5()};
  EXPECT_EQ(json::Marshal(h).value(), R"({"ChecksumType":"MD5"})");
}

TEST(ChecksumService, CalculatesPublishedDigests) {
  fakes::FakePlatform platform;
  struct Case {
    Type type;
    const char* digest;
  } cases[] = {
      {MD5(), "900150983cd24fb0d6963f7d28e17f72"},
      {SHA1(), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {SHA256(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {None(), ""},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh stream, because calculating a digest reads it to its end.
    std::istringstream in("abc");
    EXPECT_EQ(ServiceFor(c.type)->Calculate(in).value(), c.digest) << c.type.Name;
  }
  // A stream larger than one read buffer.
  std::istringstream big(std::string(1'000'000, 'a'));
  EXPECT_EQ(ServiceFor(MD5())->Calculate(big).value(), "7707d6ae4e027c70eea2a935c2296f21");
}

// MD5 trims the expected text, but for SHA1 and SHA256 one stray space is already an error.
// Upper-case digits pass for all three.
TEST(ChecksumService, ValidationRulesPerAlgorithm) {
  fakes::FakePlatform platform;
  struct Case {
    Type type;
    const char* expected;
    const char* error;  // "" when valid
  } cases[] = {
      {MD5(), "900150983CD24FB0D6963F7D28E17F72", ""},
      {MD5(), "  900150983cd24fb0d6963f7d28e17f72 \n", ""},
      {MD5(), "00000000000000000000000000000000", "Checksum validation failed"},
      {SHA1(), "A9993E364706816ABA3E25717850C26C9CD0D89D", ""},
      {SHA1(), " a9993e364706816aba3e25717850c26c9cd0d89d", "ErrChecksumInvalid"},
      {SHA256(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad ", "ErrChecksumInvalid"},
      {SHA256(), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", ""},
      {None(), "anything", ""},
  };
  for (const auto& c : cases) {
    std::istringstream in("abc");
    auto valid = ServiceFor(c.type)->Validate(in, c.expected);
    // A mismatch comes back as an error and not as false, so rows with a message expect no value
    // at all.
    if (*c.error == '\0') {
      ASSERT_TRUE(valid.has_value()) << c.type.Name << " " << c.expected;
      EXPECT_TRUE(*valid);
    } else {
      ASSERT_FALSE(valid.has_value()) << c.type.Name << " " << c.expected;
      EXPECT_EQ(valid.error().Message(), c.error);
    }
  }
}

}  // namespace
}  // namespace wd::checksum
