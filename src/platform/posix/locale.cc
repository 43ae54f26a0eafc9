// Date and time formats from ICU for the user's time locale.
#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <ctime>
#include <string>

#include "platform/locale.h"
#include "platform/date_pattern.h"
#include "platform/posix/util.h"

namespace tidemirror::platform {
namespace {

// Looked up on the first call and kept for the rest of the run, so the c_str() handed to ICU stays
// valid and later changes to the locale settings go unseen.
const std::string& TimeLocale() {
  static const std::string id = IcuLocaleId("LC_TIME");
  return id;
}

// UDAT_NONE for either style leaves that half out. A failed open gives null, which Pattern() and
// Format() turn into an empty string.
UDateFormat* OpenFormat(UDateFormatStyle time, UDateFormatStyle date) {
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* format = udat_open(time, date, TimeLocale().c_str(), nullptr, -1, nullptr, -1, &status);
  return U_FAILURE(status) ? nullptr : format;
}

UDateFormat* OpenPatternFormat(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU reads `pattern` only when the style is UDAT_PATTERN; the -1 after it says that it ends
  // with a null.
  UDateFormat* format = udat_open(UDAT_PATTERN, UDAT_PATTERN, TimeLocale().c_str(), nullptr, -1, pattern, -1, &status);
  return U_FAILURE(status) ? nullptr : format;
}

// A pattern too long for the buffer counts as a failure and gives an empty string, not a cut one.
std::u16string Pattern(UDateFormat* format) {
  if (format == nullptr) return {};
  UErrorCode status = U_ZERO_ERROR;
  char16_t buffer[128];
  const int32_t n = udat_toPattern(format, false, buffer, 128, &status);
  return U_FAILURE(status) ? std::u16string() : std::u16string(buffer, static_cast<size_t>(n));
}

// Unlike Pattern(), this does not test for a null format: the caller must.
std::u16string Symbol(UDateFormat* format, UDateFormatSymbolType type, int index) {
  UErrorCode status = U_ZERO_ERROR;
  char16_t buffer[64];
  const int32_t n = udat_getSymbols(format, type, index, buffer, 64, &status);
  return U_FAILURE(status) ? std::u16string() : std::u16string(buffer, static_cast<size_t>(n));
}

// The time of `t` on the local clock, as ICU counts it.
UDate ToUDate(const LocalTime& t) {
  UErrorCode status = U_ZERO_ERROR;
  UCalendar* calendar = ucal_open(nullptr, -1, TimeLocale().c_str(), UCAL_GREGORIAN, &status);
  if (U_FAILURE(status)) return 0;
  // ICU counts months from 0, so January goes in as 0. The calendar and the formats both use the
  // default time zone, so the clock fields come out of formatting as they went in.
  ucal_setDateTime(calendar, t.year, t.month - 1, t.day, t.hour, t.minute, t.second, &status);
  const UDate date = ucal_getMillis(calendar, &status);
  ucal_close(calendar);
  return date;
}

std::u16string Format(UDateFormat* format, const LocalTime& t) {
  if (format == nullptr) return {};
  UErrorCode status = U_ZERO_ERROR;
  char16_t buffer[256];
  const int32_t n = udat_format(format, ToUDate(t), buffer, 256, nullptr, &status);
  return U_FAILURE(status) ? std::u16string() : std::u16string(buffer, static_cast<size_t>(n));
}

// The pieces of the long time, taken from the locale's medium time pattern
// (hours, minutes and seconds without a time zone).
TimeFormat ReadTimeFormat() {
  TimeFormat format;
  UDateFormat* medium = OpenFormat(UDAT_MEDIUM, UDAT_NONE);
  if (medium == nullptr) return format;
  format = TimeFormatFromPattern(Pattern(medium));
  // Set after the assignment above, which replaces the whole struct. Index 0 is the morning
  // marker, 1 the afternoon one.
  format.am = Symbol(medium, UDAT_AM_PMS, 0);
  format.pm = Symbol(medium, UDAT_AM_PMS, 1);
  udat_close(medium);
  return format;
}

}  // namespace

LocalTime LocalNow() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  LocalTime t;
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.day_of_week = local.tm_wday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  return t;
}

std::u16string DayName(const LocalTime& t) {
  // Opened once and never closed; if that fails, each later call gives an empty string. The name
  // follows from the date in `t`, not from its day_of_week.
  static UDateFormat* const format = OpenPatternFormat(u"EEEE");
  return Format(format, t);
}

std::u16string LongDate(const LocalTime& t) {
  static UDateFormat* const format = OpenFormat(UDAT_NONE, UDAT_LONG);
  return Format(format, t);
}

std::u16string LongTime(const LocalTime& t) {
  // The locale's pattern is read only once; each call then just fills in the time through
  // FormatTime(), without ICU's formatter.
  static const TimeFormat format = ReadTimeFormat();
  return FormatTime(t, format);
}

std::u16string ShortDatePicture() {
  static UDateFormat* const format = OpenFormat(UDAT_NONE, UDAT_SHORT);
  return DatePictureFromPattern(Pattern(format));
}

}  // namespace tidemirror::platform
