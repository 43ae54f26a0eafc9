#include "report/copy_progress.h"

#include <gtest/gtest.h>

namespace tidemirror {
namespace {

TEST(ProgressTextTest, NameShareSizeAndRate) {
  EXPECT_EQ(ProgressText(u"big.iso", 1554000000, 4200000000, 7.4), u"  big.iso  37%  4.2 GB  210 MB/s");
  EXPECT_EQ(ProgressText(u"a", 0, 0, 0), u"  a  100%  0 B  0 B/s");
  EXPECT_EQ(ProgressText(u"b", 870000, 870000, 1), u"  b  100%  870 kB  870 kB/s");
  EXPECT_EQ(ProgressText(u"c", 5, 10, 2), u"  c  50%  10 B  2 B/s");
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
