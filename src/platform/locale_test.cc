/*
 * Checks the long time from both sides: FormatTime making text from given pieces, and
 * TimeFormatFromPattern reading such pieces out of a pattern. Each test walks a table of cases and
 * goes on after a mismatch, since EXPECT_EQ does not end it.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include "platform/date_pattern.h"

namespace tidemirror::platform {
namespace {

// The date keeps its defaults, since FormatTime reads only the time of day.
LocalTime At(int hour, int minute, int second) {
  LocalTime t;
  t.hour = hour, t.minute = minute, t.second = second;
  return t;
}

TEST(FormatTimeTest, BuildsTheLongTimeFromItsPieces) {
  TimeFormat h24;  // HH:mm:ss
  TimeFormat h12;
  h12.leading_zero = false, h12.twelve_hour = true;
  // Copied once h12 is filled in, so it too has a 12-hour clock without a leading zero.
  TimeFormat dotted_first = h12;
  dotted_first.separator = u".", dotted_first.am_pm_first = true, dotted_first.am = u"vm", dotted_first.pm = u"nm";
  const struct {
    LocalTime t;
    // Refers to the formats above, which must stay alive while the table is used.
    const TimeFormat& format;
    std::u16string text;
  } cases[] = {
      {At(6, 4, 5), h24, u"06:04:05"},      {At(23, 59, 59), h24, u"23:59:59"},
      {At(0, 0, 0), h12, u"12:00:00 AM"},   {At(12, 30, 0), h12, u"12:30:00 PM"},
      {At(6, 4, 5), h12, u"6:04:05 AM"},    {At(18, 4, 5), h12, u"6:04:05 PM"},
      {At(13, 0, 9), dotted_first, u"nm 1.00.09"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTime(c.t, c.format), c.text);
}

TEST(TimeFormatFromPatternTest, ReadsClockSeparatorAndDesignatorPlace) {
  // A quoted part counts as plain text, so "HH 'h' mm" has the separator " h ", blanks included.
  const struct {
    std::u16string pattern;
    bool leading_zero, twelve_hour, am_pm_first;
    std::u16string separator;
  } cases[] = {
      {u"h:mm:ss a", false, true, false, u":"},
      {u"h:mm:ss\u202fa", false, true, false, u":"},
      {u"HH:mm:ss", true, false, false, u":"},
      {u"H.mm.ss", false, false, false, u"."},
      {u"a h:mm:ss", false, true, true, u":"},
      {u"HH 'h' mm", true, false, false, u" h "},
  };
  for (const auto& c : cases) {
    const TimeFormat f = TimeFormatFromPattern(c.pattern);
    EXPECT_EQ(f.leading_zero, c.leading_zero);
    EXPECT_EQ(f.twelve_hour, c.twelve_hour);
    EXPECT_EQ(f.am_pm_first, c.am_pm_first);
    EXPECT_EQ(f.separator, c.separator);
  }
}

}  // namespace
}  // namespace tidemirror::platform
