// Names are one name when their canonical caseless forms are equal, and are
// ordered by the locale's collation of these forms, then by code points.
// The shortcuts through ASCII weights must answer as the plain way through
// ICU does.
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/collate.h"
#include "platform/collate_testing.h"
#include "platform/posix/util.h"

namespace tidemirror::platform {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

std::string Show(std::u16string_view a) { return ::testing::PrintToString(std::u16string(a)); }
std::string Show(std::u16string_view a, std::u16string_view b) { return Show(a) + " / " + Show(b); }

// What ICU makes of `produce(dest, capacity, &status)`, measured first.
template <typename Produce>
std::u16string Made(Produce produce) {
  UErrorCode status = U_ZERO_ERROR;
  std::u16string out(static_cast<size_t>(produce(nullptr, 0, &status)), u'\0');
  status = U_ZERO_ERROR;
  produce(out.data(), static_cast<int32_t>(out.size()), &status);
  return U_FAILURE(status) ? u"(ICU failed)" : out;
}

// The plain way, as Unicode and ICU spell it out, for the locale the
// program takes from the environment.
class Reference {
 public:
  Reference() {
    UErrorCode status = U_ZERO_ERROR;
    nfd_ = unorm2_getNFDInstance(&status);
    std::string locale = IcuLocaleId("LC_COLLATE");
    if (locale == "en_US_POSIX") locale.clear();
    collator_ = ucol_open(locale.c_str(), &status);
    ucol_setStrength(collator_, UCOL_TERTIARY);
  }
  ~Reference() { ucol_close(collator_); }

  // NFD, full default case folding, NFD.
  std::u16string Form(std::u16string_view s) const { return Nfd(Fold(Nfd(s))); }

  int Compare(std::u16string_view a, std::u16string_view b) const {
    const std::u16string x = Form(a), y = Form(b);
    const int32_t nx = static_cast<int32_t>(x.size()), ny = static_cast<int32_t>(y.size());
    const int order = ucol_strcoll(collator_, x.data(), nx, y.data(), ny);
    return order != 0 ? order : u_strCompare(x.data(), nx, y.data(), ny, true);
  }

 private:
  std::u16string Nfd(std::u16string_view s) const {
    return Made([&](UChar* dest, int32_t capacity, UErrorCode* status) {
      return unorm2_normalize(nfd_, s.data(), static_cast<int32_t>(s.size()), dest, capacity, status);
    });
  }
  static std::u16string Fold(std::u16string_view s) {
    return Made([&](UChar* dest, int32_t capacity, UErrorCode* status) {
      return u_strFoldCase(dest, capacity, s.data(), static_cast<int32_t>(s.size()), U_FOLD_CASE_DEFAULT, status);
    });
  }

  const UNormalizer2* nfd_ = nullptr;
  UCollator* collator_ = nullptr;
};

// The checks below hold in every locale. Each returns what failed, one
// line each, or nothing.

std::string CheckNamePairs() {
  std::string failures;
  for (const NamePair& p : kNamePairs) {
    for (const auto& [x, y] : {std::pair(p.a, p.b), std::pair(p.b, p.a)}) {
      if ((CompareNames(x, y) == 0) != p.same) {
        failures += std::string(p.same ? "apart: " : "joined: ") + p.about + ": " + Show(x, y) + "\n";
      }
    }
  }
  return failures;
}

// Names of the pairs and others alike at the primary level.
std::vector<std::u16string> TableNames() {
  std::vector<std::u16string> names = {u"a",       u"A",       u"\u00e1",  u"\uff41",  u"ss",     u"\u00df",
                                       u"\u1e9e",  u"fi",      u"\ufb01",  u"i",       u"I",      u"\u0131",
                                       u"i\u0307", u"\u0130",  u"\u3042",  u"\u30a2",  u"\uff71", u"caf\ufffd", u"a\u200bb", u"ab", u"\u00e6", u"ae"};
  // Names that are not UTF-8, their bytes as lone surrogates.
  for (const char16_t byte : {0xDCE9, 0xDCE8}) names.push_back(u"caf" + std::u16string(1, byte));
  for (const NamePair& p : kNamePairs) {
    names.emplace_back(p.a);
    names.emplace_back(p.b);
  }
  return names;
}

// Names compare equal exactly when their caseless forms are, and the order
// is a strict weak order of them, which the duplicate rule and the pairing
// of sorted lists rely on.
std::string CheckOrderAgreesWithEquality() {
  const Reference reference;
  const std::vector<std::u16string> names = TableNames();
  const size_t n = names.size();
  std::vector<int> sign(n * n);
  std::string failures;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      sign[i * n + j] = Sign(CompareNames(names[i], names[j]));
      if ((sign[i * n + j] == 0) != (reference.Form(names[i]) == reference.Form(names[j]))) {
        failures += "equality is not that of the caseless forms: " + Show(names[i], names[j]) + "\n";
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      if (sign[i * n + j] != -sign[j * n + i]) failures += "not antisymmetric: " + Show(names[i], names[j]) + "\n";
      for (size_t k = 0; k < n; ++k) {
        const int ij = sign[i * n + j], jk = sign[j * n + k], ik = sign[i * n + k];
        if (ij <= 0 && jk <= 0 && ik != std::min(ij, jk)) {
          failures += "not transitive: " + Show(names[i], names[j]) + " / " + Show(names[k]) + "\n";
        }
      }
    }
  }
  return failures;
}

// Pairs of names, many alike but for case or one character, with letters
// beyond ASCII, combining marks, the characters that form contractions
// with ASCII letters in the root collation or in a locale's, and lone
// surrogates (names that are not UTF-8): the fast paths answer as the
// reference does, and prefix keys, where both names have one and they
// differ, agree.
std::string CheckAgainstReference(int rounds) {
  const Reference reference;
  std::string failures;
  size_t failed = 0;
  const auto check = [&](std::u16string_view a, std::u16string_view b) {
    const int expected = Sign(reference.Compare(a, b));
    const int got = Sign(CompareNames(a, b));
    const uint64_t ka = NamePrefixKey(a), kb = NamePrefixKey(b);
    const bool keys_differ = ka != 0 && kb != 0 && ka != kb;
    if ((got != expected || (keys_differ && (ka < kb ? -1 : 1) != expected)) && ++failed <= 10) {
      failures += Show(a, b) + ": expected " + std::to_string(expected) + ", compared " + std::to_string(got) +
                  (keys_differ ? ", keys " + std::to_string(ka < kb ? -1 : 1) : "") + "\n";
    }
  };
  std::vector<std::u16string> fixed = TableNames();
  for (const char16_t* name :
       {u"", u" ", u"a b", u"a-b", u"a_b", u"a.b", u"AB", u"a1", u"a10", u"a9", u"~", u"$", u"{x}", u"x\u00e9",
        u"\u00e9", u"b\u0301", u"hrad", u"chata", u"CHATA", u"cihla", u"aa", u"AA", u"\u00e5", u"y", u"j", u"l\u00b7l",
        u"ll", u"s\u0327", u"\u015f", u"abcdefghij", u"ABCDEFGHIK", u"abcdefgh\u00e9"}) {
    fixed.emplace_back(name);
  }
  for (const auto& a : fixed) {
    for (const auto& b : fixed) check(a, b);
  }
  std::mt19937 rng(11);
  const std::u16string letters = u"aAlLbBcChHiIsSyY";
  const std::u16string others = std::u16string(
      u"\u00b7\u0387\u0301\u0307\u0327\u0345\u00e9\u00c9\u00df\u1e9e\ufb01\u212a\u0130\u0131\u03c2\u03a3\u01c5"
      u"\u0416\u65e5\u3042\u30a2\uff71\uff41\uff21\ufdd1\u200b\u0001") +
      std::u16string{0xDCE9, 0xDCE8};
  const auto random_name = [&] {
    std::u16string s;
    for (size_t n = rng() % 11; n > 0; --n) {
      const unsigned kind = rng() % 8;
      s += kind < 2   ? letters[rng() % letters.size()]
           : kind < 3 ? others[rng() % others.size()]
                      : static_cast<char16_t>(0x20 + rng() % 95);
    }
    return s;
  };
  for (int i = 0; i < rounds; ++i) {
    std::u16string a = random_name(), b = rng() % 3 == 0 ? a : random_name();
    if (!b.empty() && rng() % 2 == 0) b[rng() % b.size()] ^= 0x20;
    if (rng() % 4 == 0) b = a + random_name();
    check(a, b);
  }
  if (failed > 10) failures += "and " + std::to_string(failed - 10) + " more\n";
  return failures;
}

TEST(CollatePosixTest, NamesAreOneNameAsUnderNormIgnoreCase) { EXPECT_EQ(CheckNamePairs(), ""); }

TEST(CollatePosixTest, OrderAgreesWithEquality) { EXPECT_EQ(CheckOrderAgreesWithEquality(), ""); }

TEST(CollatePosixTest, NamesCompareAsTheReferenceComparesThem) { EXPECT_EQ(CheckAgainstReference(100000), ""); }

// The program takes its collation from the environment once: each locale
// gets a process of its own, started afresh (a forked one would inherit
// the collation already taken), which tells what failed on its error
// output. Besides the checks above, the table of weights is in use where
// no tailoring of ASCII stands in its way, and only there: Czech and
// Welsh contract "ch", Danish "aa", Lithuanian moves "y", Thai shifts
// punctuation.
TEST(CollatePosixTest, EveryLocaleKeepsTheRules) {
  // Each locale needs a fresh process, which the threadsafe style makes by
  // starting this program again; a user-mode emulator cannot start it.
  if (std::getenv("TIDEMIRROR_TEST_EMULATED") != nullptr) {
    GTEST_SKIP() << "under a user-mode emulator this program cannot start itself afresh for each locale";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* locale;
    bool weights;
  } locales[] = {{"C.UTF-8", true},      {"en_US.UTF-8", true}, {"tr_TR.UTF-8", true}, {"sv_SE.UTF-8", true},
                 {"fr_CA.UTF-8", true},  {"ja_JP.UTF-8", true}, {"cs_CZ.UTF-8", false}, {"cy_GB.UTF-8", false},
                 {"da_DK.UTF-8", false}, {"lt_LT.UTF-8", false}, {"th_TH.UTF-8", false}};
  for (const auto& l : locales) {
    EXPECT_EXIT(
        {
          setenv("LC_ALL", l.locale, 1);
          std::string failures = CheckNamePairs() + CheckOrderAgreesWithEquality() + CheckAgainstReference(20000);
          if ((NamePrefixKey(u"abcdefghi") != 0) != l.weights) failures += "weights wrongly in use or not\n";
          std::fputs(failures.c_str(), stderr);
          std::exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << l.locale;
  }
}

// Every character folds as Unicode says, alone, between letters, twice
// and before marks, whichever way the comparison takes. And no caseless form
// holds a capital ASCII letter, which lets tailorings of the capital I
// (Turkish) keep the table of weights.
TEST(CollatePosixTest, EveryCharacterFoldsAsTheReferenceFoldsIt) {
  const Reference reference;
  size_t failed = 0;
  for (UChar32 c = 0; c <= 0x10FFFF && failed < 10; ++c) {
    if (U_IS_SURROGATE(c) || u_charType(c) == U_UNASSIGNED) continue;
    UChar units[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(units, length, c);
    const std::u16string alone(units, units + length);
    const std::u16string form = reference.Form(alone);
    EXPECT_TRUE(std::none_of(form.begin(), form.end(), [](char16_t u) { return u >= u'A' && u <= u'Z'; })) << c;
    std::vector<std::u16string> names = {alone};
    if (c <= 0xFFFF) {
      names.insert(names.end(), {u"x" + alone + u"Y", alone + u"\u0316\u0301", u"\u00e9" + alone,
                                 u"x" + alone + alone + u"\u0316"});
    }
    for (const std::u16string& name : names) {
      const std::u16string folded = reference.Form(name);
      const int expected = Sign(reference.Compare(name, folded));
      if (Sign(CompareNames(name, folded)) != expected) {
        ADD_FAILURE() << Show(name, folded) << " should compare " << expected;
        ++failed;
      }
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
