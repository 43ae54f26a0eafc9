#include "report/copy_progress.h"

#include <gtest/gtest.h>

#include "platform/display_width.h"

namespace tidemirror {
namespace {

TEST(ProgressTextTest, NameShareSizeAndRate) {
  EXPECT_EQ(ProgressText(u"big.iso", 1554000000, 4200000000, 7.4), u"  big.iso  37%  4.2 GB  210 MB/s");
  EXPECT_EQ(ProgressText(u"a", 0, 0, 0), u"  a  100%  0 B  0 B/s");
  EXPECT_EQ(ProgressText(u"b", 870000, 870000, 1), u"  b  100%  870 kB  870 kB/s");
  EXPECT_EQ(ProgressText(u"c", 5, 10, 2), u"  c  50%  10 B  2 B/s");
}

// Narrower than the terminal, so that it never wraps: the name gives way
// first, by display columns (a wide character takes two), then the line.
TEST(ProgressTextTest, FitsTheTerminalNameFirst) {
  const std::u16string numbers = u"  37%  4.2 GB  210 MB/s";  // 23 columns
  const auto text = [](std::u16string_view name, size_t columns) {
    return ProgressText(name, 1554000000, 4200000000, 7.4, columns);
  };
  EXPECT_EQ(text(u"big.iso", 80), u"  big.iso" + numbers);
  EXPECT_EQ(text(u"big.iso", 33), u"  big.iso" + numbers);  // 32 columns: one free
  EXPECT_EQ(text(u"big.iso", 32), u"  big" + std::u16string(u"...") + numbers);
  const std::u16string long_name(56, u'n');
  EXPECT_EQ(text(long_name, 80), u"  " + long_name.substr(0, 51) + u"..." + numbers);
  // Ten CJK characters take 20 columns: 5 of them fit in 10.
  EXPECT_EQ(text(u"\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5", 39),
            u"  \u65e5\u65e5\u65e5\u65e5\u65e5..." + numbers);
  EXPECT_EQ(text(u"big.iso", 20), u"  big.iso  37%  4.2");  // 19 columns
  for (size_t columns : {1, 2, 10, 27, 28, 29, 40, 79}) {
    EXPECT_LT(platform::DisplayWidth(text(long_name, columns)), columns) << columns;
  }
}

TEST(ProgressPacerTest, NothingForASecondThenAtMostFourTimesASecond) {
  using namespace std::chrono_literals;
  const ProgressPacer::Clock::time_point start{};
  ProgressPacer pacer(start + 1h);  // a start far from the clock's epoch
  const auto at = [&](auto offset) { return start + 1h + offset; };
  EXPECT_FALSE(pacer.Due(at(0ms)));
  EXPECT_FALSE(pacer.Due(at(999ms)));
  EXPECT_TRUE(pacer.Due(at(1000ms)));
  EXPECT_FALSE(pacer.Due(at(1100ms)));
  EXPECT_TRUE(pacer.Due(at(1250ms)));
  EXPECT_DOUBLE_EQ(pacer.Seconds(at(1500ms)), 1.5);
}

}  // namespace
}  // namespace tidemirror
