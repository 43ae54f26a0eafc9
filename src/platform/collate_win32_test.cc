#include "gtest/gtest.h"
#include "platform/collate.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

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
    EXPECT_EQ(Sign(CompareNames(c.a, c.b)), c.sign) << Utf16ToUtf8(c.a) << " / " << Utf16ToUtf8(c.b);
  }
}

// Where the prefix keys of two names differ, they order the names as
// CompareNames does.
TEST(CollateWin32, PrefixKeysAgreeWithTheComparison) {
  const std::u16string names[] = {u"a",        u"A",         u"ab",        u"abc",       u"abcdefghij", u"ABCDEFGHIK",
                                  u"b",        u"\u00e9t\u00e9", u"ete",     u"f",         u"co-op",      u"coop",
                                  u"IMG_0001", u"img_0002.jpg", u"Report 10", u"report 9", u"\u65e5\u672c", u"z"};
  size_t keyed = 0;
  for (const auto& a : names) {
    for (const auto& b : names) {
      const uint64_t ka = NamePrefixKey(a), kb = NamePrefixKey(b);
      if (ka == 0 || kb == 0 || ka == kb) continue;
      ++keyed;
      EXPECT_EQ(ka < kb ? -1 : 1, Sign(CompareNames(a, b))) << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b);
    }
  }
  EXPECT_GT(keyed, 0u);  // the keys are there at all
}

}  // namespace
}  // namespace tidemirror::platform
