// Finer points of the POSIX matcher: whole characters beyond the 16-bit
// range, Unicode case folding, undecodable bytes of file names, and time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/text.h"
#include "platform/wildcard.h"

namespace tidemirror::platform {
namespace {

struct MatchCase {
  std::u16string name;
  std::u16string pattern;
  bool matches;
};

TEST(WildcardPosixTest, FinerPoints) {
  const std::u16string bad_byte = BytesToUtf16("\xff");    // one lone surrogate
  const std::u16string other_byte = BytesToUtf16("\xfe");
  const MatchCase cases[] = {
      // "?" is one character, also when UTF-16 needs two units for it.
      {u"\U0001F600", u"?", true},
      {u"\U0001F600", u"??", false},
      {u"a\U0001F600b", u"a?b", true},
      {u"\U0001F600\U0001F601", u"?\U0001F601", true},
      // Case folding of the whole of Unicode, one character for one.
      {u"\U00010428", u"\U00010400", true},  // Deseret, outside the 16-bit range
      {u"\u017f", u"S", true},               // long s
      {u"k", u"\u212a", true},               // Kelvin sign
      {u"\u03c2", u"\u03a3", true},          // final sigma
      {u"\u01c6", u"\u01c5", true},          // title-case digraph
      {u"stra\u00dfe", u"STRASSE", false},
      {u"i", u"\u0130", false},  // dotted capital I has no one-letter fold
      // Undecodable bytes are characters that equal only themselves.
      {bad_byte, u"?", true},
      {bad_byte, u"*", true},
      {u"a" + bad_byte, u"A?", true},
      {bad_byte, other_byte, false},
      {bad_byte, bad_byte, true},
      // "*" and "?" may be part of a POSIX name and are still wildcards.
      {u"*x", u"*", true},
      {u"a*b", u"a*b", true},
      {u"?", u"?", true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.matches)
        << "name \"" << Utf16ToUtf8(c.name) << "\" pattern \"" << Utf16ToUtf8(c.pattern) << "\"";
  }
}

// Stars that a naive matcher would retry against every split of the name.
TEST(WildcardPosixTest, ManyStarsStayFast) {
  const std::u16string name(20000, u'a');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(MatchesWildcard(name, u"*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(MatchesWildcard(name + u"b", u"*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_FALSE(MatchesWildcard(name, u"*?*?*?*?*?*?*?*?*?*b"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tidemirror::platform
