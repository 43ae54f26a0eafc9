/*
 * Runs a table of name pairs through CompareNames, under the locale of whichever user runs the
 * test.
 */
#include "gtest/gtest.h"
#include "platform/collate.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

// CompareNames promises a sign but no magnitude, so results fold to -1, 0 or 1.
int Sign(int n) { return (n > 0) - (n < 0); }

TEST(CollateWin32, OrdersByTheLocaleIgnoringCase) {
  const struct {
    std::u16string_view a, b;
    int sign;
  } cases[] = {
      {u"Readme.TXT", u"README.txt", 0},
      {u"été", u"ÉTÉ", 0},
      {u"a", u"B", -1},
      {u"B", u"a", 1},
      {u"abc", u"abcd", -1},
      {u"", u"a", -1},
      {u"e", u"é", -1},  // accents count
      {u"é", u"f", -1},  // but sort with their letter
  };
  for (const auto& c : cases) {
    // A mismatch doesn't stop the loop, so the message tells which pair failed.
    EXPECT_EQ(Sign(CompareNames(c.a, c.b)), c.sign) << Utf16ToUtf8(c.a) << " / " << Utf16ToUtf8(c.b);
  }
}

}  // namespace
}  // namespace tidemirror::platform
