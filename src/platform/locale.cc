/*
 * Puts a clock reading together with a locale's pieces into the long time text, from its arguments
 * alone.
 */
#include "platform/locale.h"

namespace tidemirror::platform {
namespace {

// Keeps only the last two digits: 7 gives "07".
void AppendTwoDigits(int n, std::u16string* out) {
  out->push_back(static_cast<char16_t>(u'0' + n / 10 % 10));
  out->push_back(static_cast<char16_t>(u'0' + n % 10));
}

}  // namespace

std::u16string FormatTime(const LocalTime& t, const TimeFormat& format) {
  int hour = t.hour;
  if (format.twelve_hour) {
    // Midnight (0) and noon (12) both leave 0 and are shown as 12; 13 becomes 1.
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  std::u16string clock;
  if (format.leading_zero || hour >= 10) {
    AppendTwoDigits(hour, &clock);
  } else {
    clock.push_back(static_cast<char16_t>(u'0' + hour));
  }
  clock += format.separator;
  AppendTwoDigits(t.minute, &clock);
  clock += format.separator;
  AppendTwoDigits(t.second, &clock);
  if (!format.twelve_hour) return clock;
  // Chosen from t.hour, as `hour` may already be reduced to the 12-hour clock.
  const std::u16string& designator = t.hour < 12 ? format.am : format.pm;
  return format.am_pm_first ? designator + u" " + clock : clock + u" " + designator;
}

}  // namespace tidemirror::platform
