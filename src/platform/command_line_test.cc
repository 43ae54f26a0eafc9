#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace tidemirror::platform {
namespace {

using Items = std::vector<std::u16string>;

TEST(SplitCommandLineTest, SplitsByTheProgramsOwnRules) {
  const struct {
    std::u16string line;
    Items items;
  } cases[] = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"  prog\ta\r\nb  ", {u"prog", u"a", u"b"}},  // every control character separates
      {u"prog \"D:\\Backup\\\" x", {u"prog", u"D:\\Backup\\", u"x"}},  // no escape: the backslash stays
      {u"prog \"a b\"c d", {u"prog", u"a bc", u"d"}},  // a quoted run joins unquoted text
      {u"prog x\"y z\"", {u"prog", u"xy z"}},
      {u"prog \"\" a", {u"prog", u"a"}},  // a pair of quotes gives no argument
      {u"prog \"unterminated run", {u"prog", u"unterminated run"}},
      {u"\"C:\\Program Files\\t.exe\" /?", {u"C:\\Program Files\\t.exe", u"/?"}},
      {u"prog a\\\"b", {u"prog", u"a\\b"}},
      {u"\"\" a b", {u"", u"a", u"b"}},  // an empty program name still takes the first place
      {u"", {}},
      {std::u16string(u"prog a\0b", 8), {u"prog", u"a"}},  // a zero ends the line,
      {std::u16string(u"prog \"a\0b\" c", 12), {u"prog", u"a"}},  // also inside quotes
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.items);
}

}  // namespace
}  // namespace tidemirror::platform
