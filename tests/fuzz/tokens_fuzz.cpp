// The words that settings name things by: log levels, log destinations and checksum types, each
// read from a JSON value of a configuration file, and checksum types from plain text as the
// manifest's and the file checks' names are. Each reads to one of its known values, and writes
// back to a word that reads again as the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/checksum/checksum.h"
#include "common/json/json.h"
#include "common/runtime/logger/level.h"

namespace {

using namespace wd;

template <class T>
std::string Written(const T& value) {
  std::string out;
  json::Writer w(out, "");
  value.WriteJson(w);
  return out;
}

template <class T>
T ReadBack(const std::string& text) {
  auto value = json::ParseFirst(text);
  if (!value) __builtin_trap();
  T again;
  if (!again.ReadJson(*value)) __builtin_trap();
  return again;
}

bool KnownType(const checksum::Type& t) {
  return t == checksum::None() || t == checksum::MD5() || t == checksum::SHA1() || t == checksum::SHA256();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const checksum::Type named = checksum::GetType(input);
  if (!KnownType(named)) __builtin_trap();
  if (checksum::ServiceFor(named) == nullptr) __builtin_trap();

  auto value = json::ParseFirst(input);
  if (!value) return 0;

  logger::LogLevel level;
  if (!level.ReadJson(*value)) __builtin_trap();
  bool known = false;
  for (const logger::LogLevel& l : logger::kLevels) known = known || l == level;
  if (!known || ReadBack<logger::LogLevel>(Written(level)) != level) __builtin_trap();
  (void)logger::SeverityOf(level);
  if (logger::ShortName(level).empty()) __builtin_trap();

  logger::Destination destination;
  if (!destination.ReadJson(*value)) __builtin_trap();
  if (logger::Effective(destination) != destination || destination == logger::kMemory) __builtin_trap();
  if (ReadBack<logger::Destination>(Written(destination)) != destination) __builtin_trap();

  checksum::Type type;
  if (!type.ReadJson(*value)) __builtin_trap();
  if (!KnownType(type) || ReadBack<checksum::Type>(Written(type)) != type) __builtin_trap();
  return 0;
}
