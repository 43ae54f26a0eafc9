// Matching rules that hold on every system; on Windows they check the
// shell's own matcher.
#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace tidemirror::platform {
namespace {

struct MatchCase {
  std::u16string name;
  std::u16string pattern;
  bool matches;
};

template <size_t N>
void ExpectAll(const MatchCase (&cases)[N]) {
  for (const MatchCase& c : cases) {
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.matches)
        << "name \"" << Utf16ToUtf8(c.name) << "\" pattern \"" << Utf16ToUtf8(c.pattern) << "\"";
  }
}

TEST(WildcardTest, StarAndQuestionMark) {
  const MatchCase cases[] = {
      {u"report.doc", u"*.doc", true},
      {u"report.doc.bak", u"*.doc", false},
      {u"doc", u"*.doc", false},
      {u"a.b.c", u"*.c", true},
      {u"abc", u"a?c", true},
      {u"ac", u"a?c", false},
      {u"abbc", u"a?c", false},
      {u"x", u"x*", true},  // a star also stands for nothing
      {u"x", u"x?", false},  // a question mark never does
      {u"abc", u"*", true},
      {u"abc", u"**", true},
      {u"abc", u"*c*", true},
      {u"abc", u"*a*a*", false},
      {u"abab", u"*ab", true},  // the first "ab" must be given back to the star
      {u"aXbXc", u"a*b*c", true},
      {u"aXbXd", u"a*b*c", false},
      {u"mississippi", u"m*issip*i", true},
      {u"mississippi", u"m*issip*x", false},
      {u"Cache", u"Cache", true},
      {u"Cache2", u"Cache", false},
      {u"xCache", u"Cache", false},
  };
  ExpectAll(cases);
}

TEST(WildcardTest, LettersCompareWithoutCase) {
  const MatchCase cases[] = {
      {u"REPORT.DOC", u"*.doc", true},
      {u"temp", u"TEMP", true},
      {u"T\u00e9l\u00e9", u"t\u00c9L\u00c9", true},       // Latin-1 accents
      {u"\u0430\u0431\u0432", u"\u0410\u0411\u0412", true},  // Cyrillic
      {u"\u03c3", u"\u03a3", true},                          // Greek sigma
      {u"\u00c5r", u"\u00e5R", true},
      {u"\u00df", u"SS", false},  // no letter turns into two
      {u"e", u"\u00e9", false},   // an accent is not a case
  };
  ExpectAll(cases);
}

// The dot has no meaning of its own, except that "*.*" as the whole pattern
// matches names without one too.
TEST(WildcardTest, DotsBlanksAndOtherCharacters) {
  const MatchCase cases[] = {
      {u"abc", u"*.*", true},
      {u".git", u"*.*", true},
      {u"a.b", u"*.*", true},
      {u"abc", u"a*.*", false},
      {u"a.b", u"a*.*", true},
      {u"abc", u"*.*.*", false},
      {u"abc", u"*.", false},
      {u"abc", u"abc.", false},
      {u"abc", u"*.?", false},
      {u"b", u" b", true},  // leading blanks of a pattern are skipped
      {u"b", u"   b", true},
      {u" b", u"b", false},
      {u"abc", u"abc ", false},  // trailing ones are not
      {u"abc ", u"abc ", true},
      {u"abc", u"", false},
      {u"abc", u" ", false},
      {u"abc", u"a[b]c", false},  // no character classes
      {u"a[b]c", u"a[b]c", true},
      {u"a{b,c}", u"a{b,c}", true},
      {u"ab", u"a{b,c}", false},
  };
  ExpectAll(cases);
}

}  // namespace
}  // namespace tidemirror::platform
