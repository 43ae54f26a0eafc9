/*
 * Checks how a size is split into two 32-bit halves, and that the comparison needs equal sizes and
 * takes a time difference up to and including the tolerance, in either direction.
 */
#include "engine/file_info.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tidemirror {
namespace {

// Number and access keep their defaults, so the cases differ in size and time alone.
TFileInfo Info(uint64_t size, uint64_t time) { return TFileInfo(platform::FileData{size, time}); }

TEST(TFileInfoTest, SplitsTheSizeIntoItsTwoHalves) {
  const TFileInfo info = Info(0x123456789Aull, 7);
  // 0x123456789A needs more than 32 bits: the low eight hex digits go to one half, the remaining
  // 0x12 to the other.
  EXPECT_EQ(info.FileSize1, 0x3456789Au);
  EXPECT_EQ(info.FileSize2, 0x12u);
  EXPECT_EQ(info.TimeStamp, 7u);
}

TEST(TFileInfoTest, IsEqualToWithinTheToleranceAndNoFurther) {
  // In 100-ns units: 2 s * 10,000,000.
  constexpr int64_t kTwoSeconds = 20000000;
  constexpr uint64_t t = 133000000000000000ull;
  const struct {
    TFileInfo a, b;
    int64_t tolerance;
    bool equal;
  } cases[] = {
      {Info(10, t), Info(10, t), 0, true},
      {Info(10, t), Info(10, t + 1), 0, false},
      {Info(10, t), Info(10, t + kTwoSeconds), kTwoSeconds, true},  // exactly the tolerance
      {Info(10, t + kTwoSeconds), Info(10, t), kTwoSeconds, true},  // either direction
      {Info(10, t), Info(10, t + kTwoSeconds + 1), kTwoSeconds, false},
      {Info(10, t + kTwoSeconds + 1), Info(10, t), kTwoSeconds, false},
      {Info(10, t), Info(11, t), kTwoSeconds, false},                    // same time, other size
      {Info(1ull << 32, t), Info(0, t), kTwoSeconds, false},             // only the high half differs
      {Info(10, 0), Info(10, t), kTwoSeconds, false},
      {Info(10, t), Info(10, t + 65535ll * 10000000), 65535ll * 10000000, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.IsEqualTo(c.b, c.tolerance), c.equal) << c.a.TimeStamp << " " << c.b.TimeStamp;
}

}  // namespace
}  // namespace tidemirror
