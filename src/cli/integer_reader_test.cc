#include "cli/integer_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace tidemirror {
namespace {

struct ReadCase {
  std::u16string text;
  std::optional<int32_t> value;
};

TEST(ReadIntegerTest, Table) {
  const ReadCase cases[] = {
      // Decimal, with blanks before and a sign.
      {u"0", 0},
      {u"65535", 65535},
      {u"007", 7},
      {u"+12", 12},
      {u"-5", -5},
      {u"-0", 0},
      {u"   42", 42},
      {u"2147483647", 2147483647},
      {u"-2147483648", INT32_MIN},
      {u"000000000000002147483647", 2147483647},  // leading zeros are no overflow
      {u"2147483648", std::nullopt},
      {u"-2147483649", std::nullopt},
      {u"99999999999999999999", std::nullopt},
      // Hexadecimal, eight significant digits, two's complement.
      {u"$10", 16},
      {u"x1f", 31},
      {u"X1F", 31},
      {u"0x10", 16},
      {u"0XfF", 255},
      {u"-$10", -16},
      {u"+0x10", 16},
      {u"  $10", 16},
      {u"$FFFF", 65535},
      {u"$7FFFFFFF", 2147483647},
      {u"$80000000", INT32_MIN},
      {u"$FFFFFFFF", -1},
      {u"-$FFFFFFFF", 1},
      {u"$0000000000FFFFFFFF", -1},  // leading zeros are not significant
      {u"$100000000", std::nullopt},  // nine significant digits
      {u"$", std::nullopt},
      {u"0x", std::nullopt},
      {u"$G", std::nullopt},
      {u"$-1", std::nullopt},
      {u"00x10", std::nullopt},
      {u"0b101", std::nullopt},
      // Nothing else reads.
      {u"", std::nullopt},
      {u" ", std::nullopt},
      {u"-", std::nullopt},
      {u"+", std::nullopt},
      {u"abc", std::nullopt},
      {u"5 ", std::nullopt},  // not even a trailing blank
      {u"5s", std::nullopt},
      {u"1.5", std::nullopt},
      {u"1e3", std::nullopt},
      {u"- 5", std::nullopt},
      {u"+-5", std::nullopt},
      {u"--5", std::nullopt},
      {u"\t5", std::nullopt},  // only spaces lead
      {u"\uff15", std::nullopt},  // a full-width digit is no digit
      {u"1,000", std::nullopt},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(ReadInteger(c.text), c.value) << "text \"" << platform::Utf16ToUtf8(c.text) << "\"";
  }
}

}  // namespace
}  // namespace tidemirror
