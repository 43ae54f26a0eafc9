#include "engine/retry.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/interrupt.h"

namespace tidemirror {
namespace {

using platform::Code;
using platform::Status;

// A stop asked for while the rule waits ends the tries there: the run does
// not wait out the seconds between retries before it stops.
TEST(RetryRuleTest, AStopEndsTheWaitAndTheTries) {
  const RetryRule rule{3, std::chrono::seconds(60)};
  int tries = 0;
  std::vector<OrderedReport::Line> lines;
  platform::RequestStop();
  const auto began = std::chrono::steady_clock::now();
  const Status status = rule.Run(Event::kCopyFailed, u"f", false, &lines, [&] {
    ++tries;
    return Status::Failure(Code::kUnreachable, "test");
  });
  platform::ClearStopRequest();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(status.code(), Code::kUnreachable);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].retry.retry, 1);
  EXPECT_EQ(lines[0].retry.of, 3);
}

}  // namespace
}  // namespace tidemirror
