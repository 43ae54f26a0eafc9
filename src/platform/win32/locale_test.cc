#include <windows.h>

#include "gtest/gtest.h"
#include "platform/locale.h"
#include "platform/text.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {
namespace {

std::u16string SystemDate(const LocalTime& t, const wchar_t* picture) {
  const SYSTEMTIME st = ToSystemTime(t);
  wchar_t buffer[128];
  const int n = GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, picture, buffer, 128);
  return n > 0 ? FromWide(buffer) : u"(failed)";
}

TEST(LocaleWin32, DayNamesFollowTheWeekFromSunday) {
  // 2026-01-04 is a Sunday.
  for (int day = 0; day < 7; ++day) {
    LocalTime t;
    t.year = 2026, t.month = 1, t.day = 4 + day, t.day_of_week = day;
    EXPECT_EQ(DayName(t), SystemDate(t, L"dddd")) << day;
  }
}

TEST(LocaleWin32, LongTimeAgreesWithTheSystemsTimeFormat) {
  // The system's own time format is made of the same locale settings in
  // the common locales; midnight and noon show the 12-hour clock's edges.
  for (const int hour : {0, 9, 12, 13, 23}) {
    LocalTime t;
    t.year = 2026, t.month = 1, t.day = 5, t.day_of_week = 1, t.hour = hour, t.minute = 5, t.second = 9;
    const SYSTEMTIME st = ToSystemTime(t);
    wchar_t buffer[64];
    ASSERT_GT(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, buffer, 64), 0);
    EXPECT_EQ(Utf16ToUtf8(LongTime(t)), Utf16ToUtf8(FromWide(buffer))) << hour;
  }
}

TEST(LocaleWin32, ShortDatePictureKeepsEveryPosition) {
  const struct {
    std::u16string_view picture, separator, expected;
  } cases[] = {
      {u"dd.MM.yyyy", u".", u"dd/MM/yyyy"},
      {u"M/d/yyyy", u"/", u"M/d/yyyy"},
      {u"yyyy. MM. dd.", u". ", u"yyyy/ MM/ dd."},  // a separator of two characters
      {u"dd-MM-yy", u"", u"dd-MM-yy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(WithSlashSeparators(std::u16string(c.picture), c.separator)), Utf16ToUtf8(c.expected));
  }
}

}  // namespace
}  // namespace tidemirror::platform
