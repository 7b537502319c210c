// Checksums over streams through the platform's digests.
#include "common/checksum/checksum.h"

#include <array>

#include "base/text.h"

#include "common/runtime/logger/logger.h"
#include "platform/platform.h"

namespace wd::checksum {
namespace {

// All three fields take part in Type's equality, and the service lookup depends on that equality.
// A Type put together elsewhere must match the order number, the name and the quoted form, or it
// counts as none.
Type Make(int order, const char* name) { return Type{order, name, std::string("\"") + name + "\""}; }

// Serves all three digests, which differ in algorithm, trimming and mismatch text. Validate is
// Calculate followed by Check; Check stands apart so that ValidateCalculated can judge a sum
// computed earlier by the same rules. The mismatch text is held as a bare pointer and must outlive
// the service, as the literals passed by DigestServiceFor do.
class DigestService final : public Service {
 public:
  DigestService(platform::DigestAlgorithm algorithm, bool trimOnValidate, const char* mismatch)
      : algorithm_(algorithm), trimOnValidate_(trimOnValidate), mismatch_(mismatch) {}

  // Reads from the stream's current position to its end in 64 KiB pieces and does not rewind, so a
  // caller that needs the content again must reposition the stream.
  Result<std::string> Calculate(std::istream& in) override {
    auto hasher = platform::Current().digest->Create(algorithm_);
    if (!hasher) return Fail(hasher.error());
    std::array<char, 1 << 16> buffer;
    while (in) {
      in.read(buffer.data(), buffer.size());
      // The last read usually falls short and sets the fail state, yet still delivers bytes. Using
      // gcount() keeps them: 100,000 bytes arrive as 65,536 and then 34,464, after which the loop
      // ends.
      const auto n = static_cast<std::size_t>(in.gcount());
      if (n > 0) {
        auto st = (*hasher)->Update(std::as_bytes(std::span(buffer.data(), n)));
        if (!st) return Fail(st.error());
      }
    }
    // Reaching the end also sets the fail state, so only bad() tells a real read error from a
    // normal finish.
    if (in.bad()) return Fail("read error");
    auto digest = (*hasher)->Finish();
    if (!digest) return Fail(digest.error());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest->size() * 2);
    for (std::byte b : *digest) {
      // The high half of the byte goes first: 0x3A becomes "3a".
      hex.push_back(kHex[std::to_integer<unsigned>(b) >> 4]);
      hex.push_back(kHex[std::to_integer<unsigned>(b) & 0xF]);
    }
    return hex;
  }

  Result<bool> Validate(std::istream& in, std::string_view expected) override { return Check(Calculate(in), expected); }

  Result<bool> Check(const Result<std::string>& sum, std::string_view expected) const {
    // Only the message of the failed calculation is carried over; the new error has code 0 and no
    // inner error.
    if (!sum) return Fail("Checksum cannot be Calculated from downloaded component, Err : " + sum.error().Message());
    // MD5 forgives surrounding blanks in the expected text; SHA-1 and SHA-256 do not.
    std::string computed = ToUpperASCII(trimOnValidate_ ? TrimSpaceASCII(*sum) : std::string_view(*sum));
    // Both sides are upper-cased, so the lower-case hex from Calculate matches an expected text in
    // either letter case.
    std::string want = ToUpperASCII(trimOnValidate_ ? TrimSpaceASCII(expected) : expected);
    if (computed == want) return true;
    if (!trimOnValidate_) {
      logger::Get()->Trace("", "Invalid CheckSum :- Calculated checksum : %s & downloaded file checksum : %s", *sum,
                           expected);
    }
    return Fail(mismatch_);
  }

  const char* Mismatch() const { return mismatch_; }

 private:
  platform::DigestAlgorithm algorithm_;
  bool trimOnValidate_;
  const char* mismatch_;
};

/// The digest services, or null for none.
std::unique_ptr<DigestService> DigestServiceFor(const Type& type) {
  if (type == MD5()) return std::make_unique<DigestService>(platform::DigestAlgorithm::kMd5, true, "Checksum validation failed");
  if (type == SHA1()) return std::make_unique<DigestService>(platform::DigestAlgorithm::kSha1, false, "ErrChecksumInvalid");
  if (type == SHA256()) return std::make_unique<DigestService>(platform::DigestAlgorithm::kSha256, false, "ErrChecksumInvalid");
  // Null tells the callers that there is nothing to compare, and each of them handles it in its
  // own way.
  return nullptr;
}

// Stands in when no digest applies, so callers of ServiceFor need no null check. It leaves the
// stream unread and accepts whatever text is expected.
class NoneService final : public Service {
 public:
  Result<std::string> Calculate(std::istream&) override { return std::string(); }
  Result<bool> Validate(std::istream&, std::string_view) override { return true; }
};

}  // namespace

Type None() { return Make(1, "NONE"); }
Type MD5() { return Make(2, "MD5"); }
Type SHA1() { return Make(3, "SHA1"); }
Type SHA256() { return Make(4, "SHA256"); }

Type GetType(std::string_view name) {
  const std::string n = ToUpperASCII(TrimSpaceASCII(name));
  if (n == "MD5") return MD5();
  if (n == "SHA1") return SHA1();
  if (n == "SHA256") return SHA256();
  return None();
}

void Type::WriteJson(json::Writer& w) const { w.String(Name); }

Status Type::ReadJson(const json::Value& v) {
  // The token still has its quotes here, which is why the names below are quoted. Trimming reaches
  // only blanks outside the quotes: "md5" is recognised, but " md5" with a blank inside them reads
  // as none, unlike in GetType.
  const std::string raw = ToUpperASCII(TrimSpaceASCII(v.dump()));
  if (raw == "\"MD5\"") *this = MD5();
  else if (raw == "\"SHA1\"") *this = SHA1();
  else if (raw == "\"SHA256\"") *this = SHA256();
  else *this = None();
  return Ok();
}

std::unique_ptr<Service> ServiceFor(const Type& type) {
  if (auto digest = DigestServiceFor(type)) return digest;
  return std::make_unique<NoneService>();
}

Result<bool> ValidateCalculated(const Type& type, const Result<std::string>& calculated, std::string_view expected) {
  if (auto digest = DigestServiceFor(type)) return digest->Check(calculated, expected);
  // For none, even a failed `calculated` is ignored, which matches NoneService::Validate.
  return true;
}

Error MismatchError(const Type& type) {
  auto digest = DigestServiceFor(type);
  // None has no digest service, so its error carries an empty message.
  return Error(digest ? digest->Mismatch() : "");
}

}  // namespace wd::checksum
