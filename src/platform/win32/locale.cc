// Date and time formats from the user locale's settings.
#include <windows.h>

#include <array>
#include <string>

#include "platform/locale.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {
namespace {

// One setting of the user's locale as text, or empty when the call fails, for instance because the
// value does not fit in 128 characters.
std::u16string LocaleText(LCTYPE type) {
  wchar_t buffer[128];
  const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 128);
  return n > 0 ? FromWide(buffer) : std::u16string();
}

// Full names, Sunday first as LocalTime counts; the locale lists them from
// Monday (LOCALE_SDAYNAME1) to Sunday (LOCALE_SDAYNAME7).
std::array<std::u16string, 7> ReadDayNames() {
  std::array<std::u16string, 7> names;
  names[0] = LocaleText(LOCALE_SDAYNAME7);
  // Monday is day 1 and takes LOCALE_SDAYNAME1 + 0; Saturday is day 6 and takes LOCALE_SDAYNAME1 +
  // 5, which is LOCALE_SDAYNAME6.
  for (int day = 1; day < 7; ++day) names[day] = LocaleText(LOCALE_SDAYNAME1 + day - 1);
  return names;
}

// The switches come as digits in text. One that cannot be read is empty and compares unequal,
// which gives no leading zero, a 24-hour clock and the marker after the time.
TimeFormat ReadTimeFormat() {
  TimeFormat format;
  format.leading_zero = LocaleText(LOCALE_ITLZERO) == u"1";
  format.separator = LocaleText(LOCALE_STIME);
  format.twelve_hour = LocaleText(LOCALE_ITIME) == u"0";
  format.am_pm_first = LocaleText(LOCALE_ITIMEMARKPOSN) == u"1";
  format.am = LocaleText(LOCALE_S1159);
  format.pm = LocaleText(LOCALE_S2359);
  return format;
}

// With the picture "dd.MM.yyyy" and the separator "." this gives "dd/MM/yyyy".
std::u16string ReadShortDatePicture() {
  return WithSlashSeparators(LocaleText(LOCALE_SSHORTDATE), LocaleText(LOCALE_SDATE));
}

}  // namespace

LocalTime LocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  // Windows counts from Sunday as 0, the order DayName's table is in.
  t.day_of_week = st.wDayOfWeek;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  return t;
}

std::u16string DayName(const LocalTime& t) {
  // Read once, at the first call; a later change of the locale's settings is not seen. LongTime
  // and ShortDatePicture keep their settings the same way.
  static const std::array<std::u16string, 7> names = ReadDayNames();
  return t.day_of_week >= 0 && t.day_of_week < 7 ? names[static_cast<size_t>(t.day_of_week)] : std::u16string();
}

// Unlike the time, the date is formatted by the system on each call; a date it refuses gives an
// empty text.
std::u16string LongDate(const LocalTime& t) {
  const SYSTEMTIME st = ToSystemTime(t);
  wchar_t buffer[256];
  const int n = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &st, nullptr, buffer, 256);
  return n > 0 ? FromWide(buffer) : std::u16string();
}

std::u16string LongTime(const LocalTime& t) {
  static const TimeFormat format = ReadTimeFormat();
  return FormatTime(t, format);
}

std::u16string ShortDatePicture() {
  static const std::u16string picture = ReadShortDatePicture();
  return picture;
}

}  // namespace tidemirror::platform
