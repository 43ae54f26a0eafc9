// Patterns as ICU gives them for real locales.
#include "platform/date_pattern.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace tidemirror::platform {
namespace {

struct PictureCase {
  std::u16string pattern;
  std::u16string picture;
};

TEST(DatePictureFromPatternTest, ShortDatePatterns) {
  const PictureCase cases[] = {
      {u"M/d/yy", u"M/d/yy"},            // en_US and the POSIX locale
      {u"dd.MM.yy", u"dd/MM/yy"},        // de_DE
      {u"dd/MM/y", u"dd/MM/yyyy"},       // en_GB: "y" is the full year
      {u"y/MM/dd", u"yyyy/MM/dd"},       // ja
      {u"dd-MM-y", u"dd/MM/yyyy"},       // nl_NL
      {u"y-MM-dd", u"yyyy/MM/dd"},       // sv_SE
      {u"y. MM. dd.", u"yyyy/ MM/ dd/"},  // hu_HU: the blanks keep the month in place
      {u"yy. M. d.", u"yy/ M/ d/"},      // ko_KR
      {u"d\u200f/M\u200f/y", u"d//M//yyyy"},  // ar_EG, with right-to-left marks
      {u"d.MM.yy\u202f'\u0433'.", u"d/MM/yy///"},  // bg_BG: a quoted letter is no field
      {u"LL/dd/yyyy", u"MM/dd/yyyy"},
      {u"dd MMM y", u"dd MMM yyyy"},
      {u"d 'de' MMMM", u"d // MMMM"},
      {u"''yy", u"/yy"},  // a doubled quote is one apostrophe
      {u"G y/M/d", u" yyyy/M/d"},  // fields other than d, M and y are dropped
      {u"", u""},
  };
  for (const PictureCase& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(DatePictureFromPattern(c.pattern)), Utf16ToUtf8(c.picture))
        << "pattern " << Utf16ToUtf8(c.pattern);
  }
}

struct TimeCase {
  std::u16string pattern;
  bool leading_zero;
  std::u16string separator;
  bool twelve_hour;
  bool am_pm_first;
};

TEST(TimeFormatFromPatternTest, MediumTimePatterns) {
  const TimeCase cases[] = {
      {u"h:mm:ss\u202fa", false, u":", true, false},  // en_US
      {u"HH:mm:ss", true, u":", false, false},        // de_DE, en_GB
      {u"H:mm:ss", false, u":", false, false},        // ja
      {u"a h:mm:ss", false, u":", true, true},        // ko_KR
      {u"Bh:mm:ss", false, u":", true, true},         // zh_TW
      {u"H.mm.ss", false, u".", false, false},        // fi_FI
      {u"HH 'h' mm", true, u" h ", false, false},
      {u"hh:mm:ss a", true, u":", true, false},
  };
  for (const TimeCase& c : cases) {
    const TimeFormat format = TimeFormatFromPattern(c.pattern);
    const std::string label = "pattern " + Utf16ToUtf8(c.pattern);
    EXPECT_EQ(format.leading_zero, c.leading_zero) << label;
    EXPECT_EQ(Utf16ToUtf8(format.separator), Utf16ToUtf8(c.separator)) << label;
    EXPECT_EQ(format.twelve_hour, c.twelve_hour) << label;
    EXPECT_EQ(format.am_pm_first, c.am_pm_first) << label;
  }
}

}  // namespace
}  // namespace tidemirror::platform
