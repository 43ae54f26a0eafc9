// The collation's shortcuts through ASCII weights must order exactly as ICU does.
#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/collate.h"
#include "platform/posix_util.h"

namespace tidemirror::platform {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

class CollatePosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    std::string locale = IcuLocaleId("LC_COLLATE");
    if (locale == "en_US_POSIX") locale.clear();
    icu_ = ucol_open(locale.c_str(), &status);
    ASSERT_TRUE(U_SUCCESS(status));
    ucol_setStrength(icu_, UCOL_SECONDARY);
  }
  void TearDown() override { ucol_close(icu_); }

  int Icu(std::u16string_view a, std::u16string_view b) {
    return ucol_strcoll(icu_, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
  }

  UCollator* icu_ = nullptr;
};

TEST_F(CollatePosixTest, NamesCompareAsIcuComparesThem) {
  const std::u16string fixed[] = {u"", u" ", u"a", u"A", u"a b", u"a-b", u"a_b", u"a.b", u"ab", u"AB", u"a1", u"a10",
                                  u"a9", u"~", u"$", u"{x}", u"x\u00e9", u"\u00e9", u"b\u0301"};
  for (const auto& a : fixed) {
    for (const auto& b : fixed) EXPECT_EQ(Sign(CompareNames(a, b)), Sign(Icu(a, b))) << '"' << ::testing::PrintToString(a);
  }
  // Random names, many of them alike but for case or one character, with
  // letters beyond ASCII, combining marks, and the characters that form
  // contractions with ASCII letters in the root collation.
  std::mt19937 rng(11);
  const std::u16string others = u"\u00b7\u0387\u0301\u00e9\u00c9\u00df\u0416\u65e5\ufdd1\u200b\u0001";
  const auto random_name = [&] {
    std::u16string s;
    for (size_t n = rng() % 11; n > 0; --n) {
      const unsigned kind = rng() % 8;
      s += kind < 2 ? u"aAlLbB"[rng() % 6] : kind < 3 ? others[rng() % others.size()] : static_cast<char16_t>(0x20 + rng() % 95);
    }
    return s;
  };
  for (int i = 0; i < 100000; ++i) {
    std::u16string a = random_name(), b = rng() % 3 == 0 ? a : random_name();
    if (!b.empty() && rng() % 2 == 0) b[rng() % b.size()] ^= 0x20;
    if (rng() % 4 == 0) b = a + random_name();
    const int expected = Sign(Icu(a, b));
    ASSERT_EQ(Sign(CompareNames(a, b)), expected) << ::testing::PrintToString(a) << " / " << ::testing::PrintToString(b);
    // Prefix keys, where both names have one and they differ, agree.
    const uint64_t ka = NamePrefixKey(a), kb = NamePrefixKey(b);
    if (ka != 0 && kb != 0 && ka != kb) {
      ASSERT_EQ(ka < kb ? -1 : 1, expected) << ::testing::PrintToString(a) << " / " << ::testing::PrintToString(b);
    }
  }
}

// The table leans on the root collation joining no ASCII character with
// another into a contraction, nor with one before it, and expanding none;
// a locale's own contractions are looked for at run time.
TEST(CollateRootTest, RootContractsAsciiOnlyWithAFollowingNonAsciiCharacter) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* root = ucol_open("", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(root, contractions, expansions, true, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (int32_t i = 0; i < uset_getItemCount(contractions); ++i) {
    UChar32 start, end;
    UChar text[64];
    const int32_t length = std::min(uset_getItem(contractions, i, &start, &end, text, 64, &status), 64);
    for (int32_t k = 0; k < length; ++k) {
      if (text[k] >= 0x80) continue;
      // An ASCII character only ever starts a contraction, and the next
      // character is not ASCII; U+FDD1 is a boundary mark of ICU's own.
      EXPECT_TRUE((k == 0 && length > 1 && text[1] >= 0x80) || (k == 1 && text[0] == 0xFDD1))
          << ::testing::PrintToString(std::u16string(text, text + length));
    }
  }
  for (UChar32 c = 0x20; c < 0x7F; ++c) EXPECT_FALSE(uset_contains(expansions, c)) << c;
  uset_close(contractions);
  uset_close(expansions);
  ucol_close(root);
}

}  // namespace
}  // namespace tidemirror::platform
