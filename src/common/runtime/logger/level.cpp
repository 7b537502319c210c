// Levels and destinations as JSON.
#include "common/runtime/logger/level.h"

#include <string>

#include "base/text.h"

namespace wd::logger {
namespace {

// Needs a quoted text of at least two characters: "\"INFO\"" gives INFO, while an empty view makes
// substr throw. The result points into the argument's characters.
std::string_view Unquoted(std::string_view jsonText) { return jsonText.substr(1, jsonText.size() - 2); }

// The raw JSON text of a value, trimmed and upper-cased, as the level and destination words
// are matched.
std::string Normalized(const json::Value& v) {
  // The dump of a string keeps its quotes, which is why the level and destination texts carry them
  // too. Blanks inside the quotes survive the trimming, so " debug" matches nothing.
  std::string text = v.dump();
  std::string out;
  out.reserve(text.size());
  for (char c : text) out += ToUpperASCII(c);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!out.empty() && blank(out.back())) out.pop_back();
  std::size_t start = 0;
  while (start < out.size() && blank(out[start])) ++start;
  return out.substr(start);
}

}  // namespace

std::string_view ShortName(const LogLevel& level) {
  std::string_view name = level.name;
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

void LogLevel::WriteJson(json::Writer& w) const { w.String(Unquoted(Effective(*this).value)); }

Status LogLevel::ReadJson(const json::Value& v) {
  std::string text = Normalized(v);
  *this = kInfo;
  // INFO is set beforehand and stays when no text matches. The seven texts differ, so at most one
  // assignment happens.
  for (const LogLevel& l : kLevels) {
    if (text == l.value) *this = l;
  }
  return Ok();
}

void Destination::WriteJson(json::Writer& w) const { w.String(Unquoted(Effective(*this).value)); }

Status Destination::ReadJson(const json::Value& v) {
  std::string text = Normalized(v);
  *this = kFile;
  // kMemory is left out of the list, so "MEMORY" keeps the kFile set above.
  for (const Destination& d : {kFile, kStdout, kStderr, kDiscard}) {
    if (text == d.value) {
      *this = d;
      break;
    }
  }
  return Ok();
}

Severity SeverityOf(const LogLevel& level) {
  // Whole records are compared, so the zero record equals none of these and reaches the last
  // return, as kOff does.
  if (level == kTrace || level == kDebug) return Severity::kDebugSeverity;
  if (level == kInfo) return Severity::kInfoSeverity;
  if (level == kWarn) return Severity::kWarnSeverity;
  if (level == kError) return Severity::kErrorSeverity;
  if (level == kFatal) return Severity::kDPanicSeverity;
  return Severity::kInfoSeverity;
}

}  // namespace wd::logger
