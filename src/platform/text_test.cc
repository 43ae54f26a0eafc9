#include "platform/text.h"

#include <gtest/gtest.h>

namespace tidemirror::platform {
namespace {

TEST(TextTest, Utf16ToUtf8EncodesEveryWidthAndReplacesLoneSurrogates) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u20ac", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a pair becomes one four-byte sequence
      {std::u16string{u'\xD83D', u'x'}, "\xEF\xBF\xBDx"},  // lone high surrogate
      {std::u16string{u'x', u'\xDE00'}, "x\xEF\xBF\xBD"},  // lone low surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(c.in), c.out);
}

TEST(TextTest, BytesSurviveTheRoundTripThroughUtf16) {
  const std::string cases[] = {
      "plain",
      "caf\xC3\xA9",                 // valid UTF-8
      "caf\xE9",                     // Latin-1 byte
      "\xC0\xAF",                    // overlong encoding of '/'
      "\xED\xA0\x80",                // an encoded surrogate is not valid UTF-8
      "\xF4\x90\x80\x80",            // above U+10FFFF
      "\xE2\x82",                    // truncated sequence
      "\xF0\x9F\x98\x80\xFF\x80z",  // valid, then stray bytes
  };
  for (const std::string& bytes : cases) {
    const std::u16string text = BytesToUtf16(bytes);
    EXPECT_EQ(Utf16ToBytes(text), bytes);
  }
  EXPECT_EQ(BytesToUtf16("caf\xC3\xA9"), u"caf\u00e9");
  EXPECT_EQ(BytesToUtf16("caf\xE9"), u"caf\xDCE9");
}

TEST(TextTest, DistinctByteNamesStayDistinct) {
  // Two names that differ only in an invalid byte must not collapse into one.
  EXPECT_NE(BytesToUtf16("a\xE9"), BytesToUtf16("a\xE8"));
  EXPECT_NE(BytesToUtf16("a\xE9"), BytesToUtf16("a\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace tidemirror::platform
