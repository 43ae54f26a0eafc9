#include "platform/display_width.h"

#include <gtest/gtest.h>

namespace tidemirror::platform {
namespace {

TEST(DisplayWidthTest, WideCharactersTakeTwoColumnsAndMarksNone) {
  const struct {
    std::u16string_view text;
    size_t width;
  } cases[] = {
      {u"", 0},
      {u"plain.txt", 9},
      {u"na\u0308ive", 5},            // a combining diaeresis
      {u"\u65e5\u672c\u8a9e", 6},     // CJK
      {u"\uac00\uac01", 4},           // Hangul
      {u"\uff21", 2},                 // a full-width letter
      {u"\U0001F600", 2},             // an emoji, a surrogate pair
      {u"\u00e9t\u00e9", 3},          // precomposed accents take one each
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width);
}

TEST(DisplayWidthTest, FittingNeverCutsACharacterOrItsMarks) {
  EXPECT_EQ(FittingLength(u"abcdef", 4), 4u);
  EXPECT_EQ(FittingLength(u"abc", 10), 3u);
  EXPECT_EQ(FittingLength(u"a\u65e5b", 2), 1u);    // the wide one does not fit in the one column left
  EXPECT_EQ(FittingLength(u"ae\u0308x", 2), 3u);   // the mark stays with its letter
  EXPECT_EQ(FittingLength(u"a\U0001F600", 2), 1u); // never half a surrogate pair
  EXPECT_EQ(FittingLength(u"a\U0001F600", 3), 3u);
}

}  // namespace
}  // namespace tidemirror::platform
