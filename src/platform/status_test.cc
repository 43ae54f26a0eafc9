#include "platform/status.h"

#include <gtest/gtest.h>

namespace tidemirror::platform {
namespace {

TEST(TrimMessageTextTest, DropsTrailingBlanksControlsAndFullStops) {
  EXPECT_EQ(TrimMessageText(u"Access is denied.\r\n"), u"Access is denied");
  EXPECT_EQ(TrimMessageText(u"No such file or directory"), u"No such file or directory");
  EXPECT_EQ(TrimMessageText(u"Odd. . .\t"), u"Odd");
  EXPECT_EQ(TrimMessageText(u"v1.2 ok"), u"v1.2 ok");  // inner stops stay
  EXPECT_EQ(TrimMessageText(u" .\r\n"), u"");
}

TEST(SystemMessageTextTest, HasNoTrailingLineEndOrStop) {
  const std::u16string text = SystemMessageText(2);  // not found, on every system
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), u'.');
  EXPECT_GT(text.back(), u' ');
}

}  // namespace
}  // namespace tidemirror::platform
