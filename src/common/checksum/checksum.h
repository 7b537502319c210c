// The supported checksum algorithms, their names in JSON, and checksums over a stream.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/json/record.h"

namespace wd::checksum {

/// One algorithm: two values are the same algorithm when all three fields are equal.
struct Type {
  int order = 1;
  std::string Name = "NONE";
  std::string value = "\"NONE\"";  ///< the JSON form: the name in double quotes

  friend bool operator==(const Type&, const Type&) = default;

  /// Written as its name in a JSON string.
  void WriteJson(json::Writer& w) const;
  /// Read from the raw token, trimmed and upper-cased; anything but "MD5", "SHA1" or "SHA256"
  /// reads as none. Never fails.
  Status ReadJson(const json::Value& v);
};

Type None();
Type MD5();
Type SHA1();
Type SHA256();

/// The type for a name: trimmed and upper-cased "MD5", "SHA1" or "SHA256"; anything else none.
Type GetType(std::string_view name);

class Service {
 public:
  virtual ~Service() = default;
  /// The checksum of everything the stream holds, as lower-case hex; a read error gives "".
  virtual Result<std::string> Calculate(std::istream& in) = 0;
  /// Whether the stream's checksum equals `expected`; a mismatch is an error, never false alone.
  virtual Result<bool> Validate(std::istream& in, std::string_view expected) = 0;
};

/// The implementation that belongs to the type.
std::unique_ptr<Service> ServiceFor(const Type& type);

/// What Validate of the type answers for a checksum that its Calculate already gave (or the
/// failure it gave instead), as if Validate had read the stream itself: for digests taken apart,
/// compared afterwards.
Result<bool> ValidateCalculated(const Type& type, const Result<std::string>& calculated, std::string_view expected);
/// The failure Validate of the type gives for content that does not match (never given by none).
Error MismatchError(const Type& type);

}  // namespace wd::checksum
