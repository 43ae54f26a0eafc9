// The user locale's date and time formats, read once at program start, and
// the local clock.
#ifndef TIDEMIRROR_PLATFORM_LOCALE_H_
#define TIDEMIRROR_PLATFORM_LOCALE_H_

#include <string>

namespace tidemirror::platform {

struct LocalTime {
  int year = 1601, month = 1, day = 1;  // month 1..12
  int day_of_week = 0;                  // 0 = Sunday
  int hour = 0, minute = 0, second = 0;
};

LocalTime LocalNow();

// The pieces from which the long time is built.
struct TimeFormat {
  bool leading_zero = true;         // hour with a leading zero
  std::u16string separator = u":";  // between hour, minutes and seconds
  bool twelve_hour = false;
  bool am_pm_first = false;  // designator before the time
  std::u16string am = u"AM", pm = u"PM";
};

// Hour (leading zero only when asked), separator, two-digit minutes,
// separator, two-digit seconds; on a 12-hour clock a blank and the AM/PM
// designator after it, or the designator and a blank before it (pure).
std::u16string FormatTime(const LocalTime& t, const TimeFormat& format);

// The locale's formats, read on first use and kept for the rest of the run.
std::u16string DayName(const LocalTime& t);   // full weekday name
std::u16string LongDate(const LocalTime& t);  // the locale's long date
std::u16string LongTime(const LocalTime& t);  // FormatTime with the locale's pieces
// The short date picture in the letters d, M and y, each date separator
// written as "/".
std::u16string ShortDatePicture();

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_LOCALE_H_
