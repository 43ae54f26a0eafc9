#include "engine/position.h"

#include <gtest/gtest.h>

#include <vector>

namespace tidemirror {
namespace {

// The walk's order: a pair, then everything below it, then the pairs after
// it; positions made apart compare by their indices alone.
TEST(PositionTest, OrderedAsTheWalkGoes) {
  const Position top;
  const Position a = top.Child(0), a5 = a.Child(5), b = top.Child(1);
  const std::vector<Position> in_order = {top, a, a.Child(0), a5, a5.Child(0), b, b.Child(0), top.Child(2)};
  for (size_t i = 0; i < in_order.size(); ++i) {
    for (size_t j = 0; j < in_order.size(); ++j) {
      EXPECT_EQ(in_order[i] < in_order[j], i < j) << i << " " << j;
      EXPECT_EQ(in_order[i] == in_order[j], i == j) << i << " " << j;
    }
  }
  EXPECT_EQ(a5, (Position{0, 5}));
  EXPECT_LT((Position{0, 4, 9}), a5);
  EXPECT_GT((Position{1}), a5.Child(7));
}

// Deep positions share what lies above them: one more level is one node.
TEST(PositionTest, DeepPositionsCompareWhereTheyPart) {
  Position deep;
  for (int i = 0; i < 100000; ++i) deep = deep.Child(1);
  EXPECT_EQ(deep.depth(), 100000u);
  EXPECT_LT(deep.Child(0), deep.Child(1));
  EXPECT_LT(deep, deep.Child(0));
  Position other;
  for (int i = 0; i < 99999; ++i) other = other.Child(1);
  EXPECT_LT(other.Child(0), deep);
  EXPECT_GT(other.Child(2), deep);
}

}  // namespace
}  // namespace tidemirror
