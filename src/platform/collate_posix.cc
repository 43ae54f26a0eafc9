// Name collation with ICU, for the user's collation locale, letter case
// ignored (secondary strength).
//
// Most pairs of names differ first at a printable ASCII character. Where
// the collation orders these characters one by one, which the checks below
// make sure of, two names are compared through a table of one weight per
// character instead of through ICU; the result is the same, at a fraction
// of the cost.
#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/collate.h"
#include "platform/posix_util.h"

namespace tidemirror::platform {
namespace {

constexpr char16_t kFirstPrintable = 0x20;
constexpr char16_t kLastPrintable = 0x7E;

struct Collation {
  UCollator* collator = nullptr;
  // Weight of each printable ASCII character, from 1; 0 where no table
  // applies (then every comparison goes to ICU).
  std::array<uint8_t, 128> weight{};
};

// The table's weight of `ch`, or 0 where the table does not apply.
uint8_t WeightOf(const std::array<uint8_t, 128>& weight, char16_t ch) { return ch < 128 ? weight[ch] : 0; }

int Compare(const UCollator* collator, std::u16string_view a, std::u16string_view b) {
  return ucol_strcoll(collator, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
}

// True when the tailoring of the locale touches no ASCII character. The
// root collation has no contractions or expansions within ASCII.
bool TailoringSparesAscii(const UCollator* collator) {
  UErrorCode status = U_ZERO_ERROR;
  USet* tailored = ucol_getTailoredSet(collator, &status);
  if (U_FAILURE(status)) return false;
  bool spared = true;
  const int32_t items = uset_getItemCount(tailored);
  for (int32_t i = 0; i < items && spared; ++i) {
    UChar32 start, end;
    UChar text[64];
    const int32_t length = uset_getItem(tailored, i, &start, &end, text, 64, &status);
    if (U_FAILURE(status)) {
      spared = false;
    } else if (length == 0) {
      spared = start >= 0x80;
    } else {
      spared = std::none_of(text, text + std::min(length, 64), [](UChar c) { return c < 0x80; });
    }
  }
  uset_close(tailored);
  return spared;
}

// Gives each printable ASCII character its place in the collation. Letters
// that differ only in case share a weight. The table stays empty unless the
// collation compares these characters one by one at a single level: no
// contractions or expansions among them, none ignorable, punctuation not
// shifted, digits not read as numbers, and characters equal at the primary
// level equal at the secondary too.
void BuildWeights(Collation& c) {
  UErrorCode status = U_ZERO_ERROR;
  if (ucol_getAttribute(c.collator, UCOL_ALTERNATE_HANDLING, &status) != UCOL_NON_IGNORABLE ||
      ucol_getAttribute(c.collator, UCOL_NUMERIC_COLLATION, &status) != UCOL_OFF ||
      ucol_getAttribute(c.collator, UCOL_CASE_LEVEL, &status) != UCOL_OFF || U_FAILURE(status) ||
      !TailoringSparesAscii(c.collator)) {
    return;
  }
  UCollator* primary = ucol_clone(c.collator, &status);
  if (U_FAILURE(status)) return;
  ucol_setStrength(primary, UCOL_PRIMARY);
  std::array<char16_t, kLastPrintable - kFirstPrintable + 1> chars;
  for (size_t i = 0; i < chars.size(); ++i) chars[i] = static_cast<char16_t>(kFirstPrintable + i);
  const auto view = [](const char16_t& ch) { return std::u16string_view(&ch, 1); };
  std::stable_sort(chars.begin(), chars.end(),
                   [&](const char16_t& x, const char16_t& y) { return Compare(c.collator, view(x), view(y)) < 0; });
  std::array<uint8_t, 128> weight{};
  bool usable = true;
  uint8_t next = 0;
  for (size_t i = 0; i < chars.size() && usable; ++i) {
    const char16_t ch = chars[i];
    if (Compare(c.collator, view(ch), u"") == 0) usable = false;  // ignorable
    const bool same = i > 0 && Compare(c.collator, view(chars[i - 1]), view(ch)) == 0;
    const bool same_primary = i > 0 && Compare(primary, view(chars[i - 1]), view(ch)) == 0;
    if (same != same_primary) usable = false;
    weight[ch] = same ? next : ++next;
  }
  ucol_close(primary);
  if (usable) c.weight = weight;
}

Collation OpenCollation() {
  Collation c;
  UErrorCode status = U_ZERO_ERROR;
  std::string locale = IcuLocaleId("LC_COLLATE");
  // ICU's collation for the C locale orders by code point, upper case apart
  // from lower case; names are compared without case, so it gets the root
  // collation instead.
  if (locale == "en_US_POSIX") locale.clear();
  c.collator = ucol_open(locale.c_str(), &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    c.collator = ucol_open("", &status);  // the root collation
  }
  if (U_FAILURE(status)) std::abort();  // ICU without its data cannot run
  ucol_setStrength(c.collator, UCOL_SECONDARY);
  BuildWeights(c);
  return c;
}

const Collation& TheCollation() {
  static const Collation collation = OpenCollation();
  return collation;
}

// U+FDD1, a boundary mark of ICU's own, forms contractions with a
// following ASCII character.
constexpr char16_t kContractingMark = 0xFDD1;

// Compares by the weight table when the names differ first at a character
// it holds, returns false, leaving `result` alone, otherwise. Characters
// spelt the same in both names have the same collation elements, whatever
// they are; where the spelling differs, both characters, the ones right
// after them and the one before must suit the table. The character after
// matters because the root collation has contractions of an ASCII letter
// with a following non-ASCII character ("l" and a middle dot), the one
// before because of U+FDD1; no other contraction of it holds an ASCII
// character.
bool CompareByWeights(const std::array<uint8_t, 128>& weight, std::u16string_view a, std::u16string_view b,
                      int* result) {
  const auto weighable = [&](std::u16string_view s, size_t i) { return WeightOf(weight, s[i]) != 0; };
  const auto settled_at = [&](std::u16string_view s, size_t i) { return i + 1 >= s.size() || weighable(s, i + 1); };
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    if (!weighable(a, i) || !weighable(b, i) || !settled_at(a, i) || !settled_at(b, i)) return false;
    if (i > 0 && a[i - 1] == kContractingMark) return false;
    const uint8_t wa = weight[a[i]], wb = weight[b[i]];
    if (wa == wb) continue;  // the same letter in other case
    *result = wa < wb ? -1 : 1;
    return true;
  }
  // Equal up to the end of the shorter: the rest of the longer decides,
  // unless it could be ignorable.
  const std::u16string_view& longer = a.size() > b.size() ? a : b;
  if (common > 0 && common < longer.size() && longer[common - 1] == kContractingMark) return false;
  for (size_t i = common; i < longer.size(); ++i) {
    if (!weighable(longer, i)) return false;
  }
  *result = a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  return true;
}

constexpr size_t kKeyChars = 8;

}  // namespace

// The weights of the first eight characters, one byte each, the first
// highest; a shorter name leaves zeros, below every weight. Keys of two
// names differ only when the names differ first within their first eight
// characters, and are made only when these and the one after them have
// weights: the rule by which CompareByWeights settles a comparison.
uint64_t NamePrefixKey(std::u16string_view name) {
  const auto& weight = TheCollation().weight;
  uint64_t key = 0;
  const size_t checked = std::min(name.size(), kKeyChars + 1);
  for (size_t i = 0; i < checked; ++i) {
    const uint8_t w = WeightOf(weight, name[i]);
    if (w == 0) return 0;
    if (i < kKeyChars) key |= static_cast<uint64_t>(w) << (8 * (kKeyChars - 1 - i));
  }
  return key;
}

int CompareNames(std::u16string_view a, std::u16string_view b) {
  const Collation& c = TheCollation();
  int result;
  if (CompareByWeights(c.weight, a, b, &result)) return result;
  return Compare(c.collator, a, b);
}

}  // namespace tidemirror::platform
