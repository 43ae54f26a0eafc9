#include <windows.h>

#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "platform/collate.h"
#include "platform/collate_testing.h"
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

// The pairs the Linux build joins or keeps apart as Windows does: the
// program's own comparison in the user's locale, CompareStringW itself in
// the locale a pair was taken in. Wine's tables agree with Windows' on
// all of them; Wine has no Turkish sort order, but none of the pairs asks
// for it, only for Turkish letters without linguistic casing.
TEST(CollateWin32, NamesAreOneNameAsUnderNormIgnoreCase) {
  for (const NamePair& p : kNamePairs) {
    for (const auto& [x, y] : {std::pair(p.a, p.b), std::pair(p.b, p.a)}) {
      int order = CompareNames(x, y);
      if (!p.locale.empty()) {
        const LCID locale = LocaleNameToLCID(std::wstring(p.locale).c_str(), 0);
        ASSERT_NE(locale, 0u) << p.about;
        order = CompareStringW(locale, NORM_IGNORECASE, reinterpret_cast<const wchar_t*>(x.data()),
                               static_cast<int>(x.size()), reinterpret_cast<const wchar_t*>(y.data()),
                               static_cast<int>(y.size())) -
                CSTR_EQUAL;
      }
      EXPECT_EQ(order == 0, p.same) << p.about << ": " << Utf16ToUtf8(x) << " / " << Utf16ToUtf8(y);
    }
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
