#include "cli/options.h"

#include <algorithm>
#include <optional>
#include <string>

#include "cli/integer_reader.h"
#include "engine/filters.h"
#include "cli/run_settings.h"

namespace tidemirror {
namespace {

constexpr int32_t kMaxTimeDiffSeconds = 65535;
constexpr int32_t kMaxThreads = 64;
constexpr int32_t kMaxRetries = 1000;
constexpr int32_t kMaxRetryWaitSeconds = 3600;

// Only the low eight bits of the character count, so any character whose
// low byte is an ASCII letter passes.
bool PassesLetterCheck(char16_t c) {
  const unsigned low = c & 0xFF;
  return (low >= 'A' && low <= 'Z') || (low >= 'a' && low <= 'z');
}

std::u16string AsciiUpper(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return upper;
}

void SetTimeDiff(std::u16string_view value, RunSettings& settings) {
  if (const std::optional<int32_t> seconds = ReadInteger(value)) settings.TimeDiffSeconds = *seconds;
  settings.TimeDiffSeconds = std::clamp(settings.TimeDiffSeconds, 0, kMaxTimeDiffSeconds);
}

// A whole number from `low` to `high` in at most `digits` decimal digits
// and nothing else; nothing when `value` is not one.
std::optional<int32_t> ReadWholeNumber(std::u16string_view value, size_t digits, int32_t low, int32_t high) {
  if (value.empty() || value.size() > digits) return std::nullopt;
  int32_t number = 0;
  for (char16_t c : value) {
    if (c < u'0' || c > u'9') return std::nullopt;
    number = number * 10 + (c - u'0');
  }
  if (number < low || number > high) return std::nullopt;
  return number;
}

// /MT's value: a whole number from 1 to kMaxThreads.
std::optional<int32_t> ReadThreads(std::u16string_view value) { return ReadWholeNumber(value, 2, 1, kMaxThreads); }

// /R's value: retries, 0 to kMaxRetries; /W's: seconds, 0 to an hour.
std::optional<int32_t> ReadRetries(std::u16string_view value) { return ReadWholeNumber(value, 4, 0, kMaxRetries); }
std::optional<int32_t> ReadRetryWait(std::u16string_view value) {
  return ReadWholeNumber(value, 4, 0, kMaxRetryWaitSeconds);
}

// /MON's value: the minutes between full passes, 1 to a week's worth.
std::optional<int32_t> ReadMinutes(std::u16string_view value) { return ReadWholeNumber(value, 5, 1, 7 * 24 * 60); }

enum class Applied { kDone, kUnknown, kInvalid };

// Applies a switch by its upper-cased name.
Applied ApplyNamed(std::u16string_view name, std::u16string_view value, RunSettings& settings) {
  if (name == u"ID") {
    AddNameList(value, settings.Mirror.Filters.IncludeDirs);
  } else if (name == u"IF") {
    AddNameList(value, settings.Mirror.Filters.IncludeFiles);
  } else if (name == u"ED") {
    AddNameList(value, settings.Mirror.Filters.ExcludeDirs);
  } else if (name == u"EF") {
    AddNameList(value, settings.Mirror.Filters.ExcludeFiles);
  } else if (name == u"NA") {
    settings.Mirror.ResetAttributes = true;
  } else if (name == u"ND") {
    settings.Mirror.NoDelete = true;
  } else if (name == u"NW") {
    settings.Mirror.NoOverwrite = true;
  } else if (name == u"TD") {
    SetTimeDiff(value, settings);
  } else if (name == u"DR") {
    settings.DryRun = true;
  } else if (name == u"HS") {
    settings.Mirror.HiddenAndSystem = true;
  } else if (name == u"SL") {
    settings.Mirror.SymbolicLinks = true;
  } else if (name == u"MT") {
    // A count of threads that is not one would run the mirror otherwise
    // than asked: refused, unlike /TD's lenient number.
    const std::optional<int32_t> threads = ReadThreads(value);
    if (!threads) return Applied::kInvalid;
    settings.Mirror.Threads = *threads;
  } else if (name == u"R" || name == u"W") {
    // Like /MT's, a number that is not one would retry otherwise than asked.
    const std::optional<int32_t> number = name == u"R" ? ReadRetries(value) : ReadRetryWait(value);
    if (!number) return Applied::kInvalid;
    (name == u"R" ? settings.Mirror.Retries : settings.Mirror.RetryWaitSeconds) = *number;
  } else if (name == u"MON") {
    settings.Monitor.Enabled = true;
    if (!value.empty()) {
      const std::optional<int32_t> minutes = ReadMinutes(value);
      if (!minutes) return Applied::kInvalid;
      settings.Monitor.FullPassMinutes = *minutes;
    }
  } else if (name == u"LQ") {
    settings.Log.LogToDisplay = false;
  } else if (name == u"LO" || name == u"LA") {
    settings.Log.LogFileName = value;  // empty: no log file
    settings.Log.LogFileAppend = name == u"LA";
  } else {
    return Applied::kUnknown;
  }
  return Applied::kDone;
}

}  // namespace

bool ApplyOption(std::u16string_view arg, RunSettings& settings, const DisplayWriter& display) {
  if (arg.size() < 2 || arg[0] != u'/' || !PassesLetterCheck(arg[1])) {
    display(u"\r\nInvalid option: " + std::u16string(arg));
    return false;
  }
  // Only the first colon splits, so a value such as C:\run.log stays whole.
  const size_t colon = arg.find(u':');
  const std::u16string name = AsciiUpper(arg.substr(1, colon == arg.npos ? arg.npos : colon - 1));
  const std::u16string_view value = colon == arg.npos ? std::u16string_view() : arg.substr(colon + 1);
  switch (ApplyNamed(name, value, settings)) {
    case Applied::kDone:
      return true;
    case Applied::kUnknown:
      display(u"\r\nUnknown option: /" + name);
      return false;
    case Applied::kInvalid:
      break;
  }
  display(u"\r\nInvalid option: " + std::u16string(arg));
  return false;
}

}  // namespace tidemirror
