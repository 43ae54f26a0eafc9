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

// Retried is what the network or a medium can clear: the server or the
// medium out of reach always, an input/output error only across a network.
// A refusal, a missing entry, a full disk or a finding never.
TEST(IsTransientTest, OnlyWhatTheNetworkOrTheMediumCanClear) {
  const struct {
    Code code;
    bool local, remote;
  } cases[] = {
      {Code::kUnreachable, true, true}, {Code::kIoError, false, true},  {Code::kAccessDenied, false, false},
      {Code::kNotFound, false, false},  {Code::kNoSpace, false, false}, {Code::kOther, false, false},
  };
  for (const auto& c : cases) {
    const Status status = Status::Failure(c.code, "test");
    EXPECT_EQ(IsTransient(status, false), c.local) << static_cast<int>(c.code);
    EXPECT_EQ(IsTransient(status, true), c.remote) << static_cast<int>(c.code);
  }
  // The system's own codes of the kinds retried are read as such.
  EXPECT_EQ(CodeOf(SystemCodeOf(Code::kUnreachable)), Code::kUnreachable);
  EXPECT_EQ(CodeOf(SystemCodeOf(Code::kIoError)), Code::kIoError);
  EXPECT_FALSE(IsTransient(Status::Found(Finding::kChanged, "test"), true));
  EXPECT_FALSE(IsTransient(Status(), true));
}

}  // namespace
}  // namespace tidemirror::platform
