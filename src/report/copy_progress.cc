/*
 * Builds the progress line from a copy's byte counts and elapsed time, and decides when it is due.
 * Due records each time it says yes, so a caller should ask only when ready to show the line.
 */
#include "report/copy_progress.h"

#include <cstdio>

#include "platform/display_width.h"
#include "platform/text.h"

namespace tidemirror {
namespace {

// A size in decimal units with one decimal below 100: "4.2 GB", "870 kB".
std::string Size(double bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  size_t unit = 0;
  // 4200000000 is divided three times to give "4.2 GB"; the last unit takes whatever is left.
  while (bytes >= 1000 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0 || bytes >= 100) {
    std::snprintf(text, sizeof text, "%.0f %s", bytes, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

}  // namespace

std::u16string ProgressText(std::u16string_view name, uint64_t done, uint64_t total, double seconds,
                            size_t columns) {
  // An empty file counts as fully copied, which also avoids dividing by zero.
  const unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const std::u16string numbers = platform::Widen(
      "  " + std::to_string(percent) + "%  " + Size(static_cast<double>(total)) + "  " + Size(rate) + "/s");
  std::u16string text = u"  " + std::u16string(name) + numbers;
  if (columns == 0 || platform::DisplayWidth(text) < columns) return text;
  // The last column stays free: a line that fills it wraps on some
  // terminals.
  constexpr std::u16string_view kCut = u"...";
  // `numbers` is ASCII, so its length equals its columns. With 23 of them, 28 are fixed; 32
  // columns leave 3 for the name.
  const size_t fixed = 2 + kCut.size() + numbers.size();
  if (fixed < columns) {
    return u"  " + std::u16string(name.substr(0, platform::FittingLength(name, columns - 1 - fixed))) +
           std::u16string(kCut) + numbers;
  }
  text.resize(platform::FittingLength(text, columns - 1));
  return text;
}

bool ProgressPacer::Due(Clock::time_point now) {
  if (now - start_ < kFirst) return false;
  // A `last_` still at the clock's epoch means nothing has been shown yet.
  if (last_ != Clock::time_point{} && now - last_ < kInterval) return false;
  last_ = now;
  return true;
}

}  // namespace tidemirror
