// Version metadata and the version record.
#include "common/app/app.h"

#include <array>
#include <chrono>
#include <mutex>

#include "common/app/build_info.h"
#include "common/json/json.h"
#include "platform/platform.h"

namespace wd::app {
namespace {

json::Time Now() {
  // The zone offset is looked up for the same instant that is stored, so the two agree even if the
  // local offset changes between calls.
  auto& clock = *platform::Current().clock;
  auto t = clock.Now();
  return json::Time::FromTimePoint(t, clock.ToLocal(t).offsetSeconds);
}

}  // namespace

std::string SymanticVersion::String() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Patch) + "." + std::to_string(Build);
}

std::optional<json::Time> ParseRfc1123Z(std::string_view s) {
  // "Mon, 02 Jan 2006 15:04:05 -0700"
  static constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length test has to come first: the fixed positions used here and below (up to the zone's
  // last digit at index 30) exist only in a text of exactly 31 characters.
  if (s.size() != 31 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
      s[22] != ':' || s[25] != ' ' || (s[26] != '+' && s[26] != '-')) {
    return std::nullopt;
  }
  // The weekday must be one of the seven names, in this exact letter case, but takes no part in
  // the result.
  if (std::find(kDays.begin(), kDays.end(), s.substr(0, 3)) == kDays.end()) return std::nullopt;
  auto month = std::find(kMonths.begin(), kMonths.end(), s.substr(8, 3));
  if (month == kMonths.end()) return std::nullopt;
  int day, year, h, m, sec, oh, om;
  if (!json::ParseDigits(s, 5, 2, day) || !json::ParseDigits(s, 12, 4, year) || !json::ParseDigits(s, 17, 2, h) || !json::ParseDigits(s, 20, 2, m) ||
      !json::ParseDigits(s, 23, 2, sec) || !json::ParseDigits(s, 27, 2, oh) || !json::ParseDigits(s, 29, 2, om)) {
    return std::nullopt;
  }
  char buf[96];
  // The fields are rearranged into the form that json::Time::Parse is given: "Tue, 05 Mar 2024
  // 10:20:30 +0100" becomes "2024-03-05T10:20:30+01:00". The month number is the name's index plus
  // one, so "Mar" at index 2 gives 03.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", year,
                static_cast<int>(month - kMonths.begin()) + 1, day, h, m, sec, s[26], oh, om);
  return json::Time::Parse(buf);
}

Result<Metadata> ParseMetadata(const char* versionInfoJson, const char* buildSHA, const char* compiledOn,
                               json::Time now) {
  Metadata md;
  // The JSON is read before the other fields are set because Metadata's field list also names
  // BuildSHA, RunningSince and CompiledOn; the assignments below therefore win over values of
  // those names in the text.
  if (auto st = json::ReadString(&md, versionInfoJson); !st) return Fail(st.error());
  md.BuildSHA = buildSHA;
  md.RunningSince = now;
  if (auto t = ParseRfc1123Z(compiledOn)) {
    md.CompiledOn = *t;
  } else {
    platform::Current().console->WriteOut(std::string("parsing time \"") + compiledOn +
                                          "\" as \"Mon, 02 Jan 2006 15:04:05 -0700\": cannot parse\n");
    md.CompiledOn = now;
  }
  return md;
}

Result<Metadata> GetMetadata() {
  static std::once_flag once;
  static std::optional<Result<Metadata>> cached;
  // Callers that arrive during the first parse wait for it, so `cached` is filled when it is
  // dereferenced below. A failure is kept as well: later calls return the same error and do not
  // parse again.
  std::call_once(once, [] { cached = ParseMetadata(kVersionInfoJson, kBuildSHA, kCompiledOn, Now()); });
  return *cached;
}

Result<Version> CreateVersion() {
  auto md = GetMetadata();
  if (!md) return Fail(md.error());
  Version v;
  v.Name = md->StringFileInfo_.Filename;
  v.FileVersion = md->FixedFileInfo_.FileVersion.String();
  v.ProductVersion = md->StringFileInfo_.ProductVersion;
  v.BuildSHA = md->BuildSHA;
  v.CompiledOn = md->CompiledOn;
  v.RunningSince = md->RunningSince;
  return v;
}

Result<std::string> VersionJson() {
  auto v = CreateVersion();
  if (!v) return Fail(v.error());
  return json::Marshal(*v);
}

Status Create(const std::vector<std::string>& args, const std::function<Status(const std::vector<std::string>&)>& execute) {
  // Metadata is needed before the arguments are looked at, so a failure here ends every command,
  // including those meant for `execute`. This call also fixes RunningSince if nothing asked for
  // the metadata earlier.
  auto md = GetMetadata();
  if (!md) return Fail(md.error());
  auto& console = *platform::Current().console;
  // With no arguments, or only the program path, both iterators are args.end() and `rest` is
  // empty; begin() + 1 on an empty vector would be invalid.
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  // The word is matched with its exact letter case, so "version" is passed on to `execute`. Words
  // after "Version" are ignored.
  if (!rest.empty() && rest[0] == "Version") {
    auto text = VersionJson();
    if (!text) return Fail(text.error());
    console.WriteOut(*text);  // one piece, no line break
    return Ok();
  }
  if (!rest.empty() && (rest[0] == "help" || rest[0] == "h" || rest[0] == "-h" || rest[0] == "--help")) {
    const auto& info = md->StringFileInfo_;
    console.WriteOut("NAME:\n   " + info.Filename + " - " + info.Description + "\n\nUSAGE:\n   " + info.Filename +
                     " [command]\n\nVERSION:\n   " + info.ProductVersion + "\n\nCOMMANDS:\n   " + info.ProductName +
                     ":\n     Version  prints the version record as JSON\n");
    return Ok();
  }
  // `execute` also runs when there are no arguments, and then gets an empty list.
  return execute(rest);
}

}  // namespace wd::app
