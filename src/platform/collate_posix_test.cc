// The collation's table of ASCII weights must order exactly as ICU does.
#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <gtest/gtest.h>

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

TEST_F(CollatePosixTest, AsciiNamesCompareAsIcuComparesThem) {
  const std::u16string fixed[] = {u"", u" ", u"a", u"A", u"a b", u"a-b", u"a_b", u"a.b", u"ab", u"AB", u"a1", u"a10",
                                  u"a9", u"~", u"$", u"{x}", u"x\u00e9", u"\u00e9", u"b\u0301"};
  for (const auto& a : fixed) {
    for (const auto& b : fixed) EXPECT_EQ(Sign(CompareNames(a, b)), Sign(Icu(a, b))) << '"' << ::testing::PrintToString(a);
  }
  // Random printable names, many of them alike but for case or one
  // character.
  std::mt19937 rng(11);
  const auto random_name = [&] {
    std::u16string s;
    for (size_t n = rng() % 6; n > 0; --n) {
      s += static_cast<char16_t>(rng() % 4 == 0 ? u"aAbB"[rng() % 4] : 0x20 + rng() % 95);
    }
    return s;
  };
  for (int i = 0; i < 50000; ++i) {
    std::u16string a = random_name(), b = rng() % 3 == 0 ? a : random_name();
    if (!b.empty() && rng() % 2 == 0) b[rng() % b.size()] ^= 0x20;
    ASSERT_EQ(Sign(CompareNames(a, b)), Sign(Icu(a, b))) << ::testing::PrintToString(a) << " / " << ::testing::PrintToString(b);
  }
}

// The table leans on the root collation having no contraction and no
// expansion made of ASCII characters; a locale's own are looked for at run
// time.
TEST(CollateRootTest, RootHasNoAsciiContractionsOrExpansions) {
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
    const int32_t length = uset_getItem(contractions, i, &start, &end, text, 64, &status);
    bool all_ascii = length > 0;
    for (int32_t k = 0; k < length && k < 64; ++k) all_ascii = all_ascii && text[k] < 0x80;
    EXPECT_FALSE(all_ascii);
  }
  for (UChar32 c = 0x20; c < 0x7F; ++c) EXPECT_FALSE(uset_contains(expansions, c)) << c;
  uset_close(contractions);
  uset_close(expansions);
  ucol_close(root);
}

}  // namespace
}  // namespace tidemirror::platform
