#include "gtest/gtest.h"
#include "platform/status.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

TEST(StatusWin32, SystemMessageTextIsTrimmedOrEmpty) {
  const std::u16string text = SystemMessageText(2);  // file not found
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), u'.');
  EXPECT_GT(text.back(), u' ');
  EXPECT_EQ(text.find(u'\n'), std::u16string::npos) << Utf16ToUtf8(text);
  // Codes with the customer bit are never the system's.
  EXPECT_EQ(SystemMessageText(0x2000ABCD), u"");
}

}  // namespace
}  // namespace tidemirror::platform
