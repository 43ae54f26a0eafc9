// Name collation with ICU.
//
// Two names are one name exactly when their canonical caseless forms are
// equal: the name decomposed (NFD), case folded by Unicode's default full
// folding (never the Turkic one, whatever the locale), and decomposed
// again. That joins letter case, composed and decomposed accents, ß and
// ss, I and i in every locale, and keeps apart what Windows' comparison
// with NORM_IGNORECASE alone keeps apart too: character width, kana type.
// Names are put in order by the user locale's collation of these forms,
// and, where it sees no difference, by their code points. So two names
// compare equal exactly when their forms are equal, and the order is one
// total order of the forms: a name list finds every duplicate as a
// neighbour.
//
// Most pairs of names differ first at a printable ASCII character. Where
// the collation orders these characters one by one, which the checks below
// make sure of, two names are compared through a table of one weight per
// character instead of through ICU; the result is the same, at a fraction
// of the cost.
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/collate.h"
#include "platform/posix/util.h"

namespace tidemirror::platform {
namespace {

constexpr char16_t kFirstPrintable = 0x20;
constexpr char16_t kLastPrintable = 0x7E;

struct Collation {
  UCollator* collator = nullptr;
  const UNormalizer2* nfd = nullptr;
  // Weight of each printable ASCII character, from 1; 0 where no table
  // applies (then every comparison goes to ICU).
  std::array<uint8_t, 128> weight{};
};

// The table's weight of `ch`, or 0 where the table does not apply.
uint8_t WeightOf(const std::array<uint8_t, 128>& weight, char16_t ch) { return ch < 128 ? weight[ch] : 0; }

char16_t AsciiFolded(char16_t ch) { return ch >= u'A' && ch <= u'Z' ? static_cast<char16_t>(ch + 0x20) : ch; }

int Compare(const UCollator* collator, std::u16string_view a, std::u16string_view b) {
  return ucol_strcoll(collator, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
}

// No caseless form holds a capital ASCII letter: each folds to its small
// one, and no other character folds or decomposes to one.
bool IsAsciiCapital(UChar32 ch) { return ch >= u'A' && ch <= u'Z'; }

// True when the locale's tailoring leaves alone every ASCII character a
// caseless form can hold, but for contractions in which one starts and a
// character beyond ASCII follows, like the root collation's own (these the
// comparison by weights steps around). Turkish, which tailors I, keeps the
// table so.
bool TailoringSparesFoldedAscii(const UCollator* collator) {
  UErrorCode status = U_ZERO_ERROR;
  USet* tailored = ucol_getTailoredSet(collator, &status);
  if (U_FAILURE(status)) return false;
  bool spared = true;
  const int32_t items = uset_getItemCount(tailored);
  for (int32_t i = 0; i < items && spared; ++i) {
    UChar32 start, end;
    UChar text[64];
    const int32_t length = uset_getItem(tailored, i, &start, &end, text, 64, &status);
    if (U_FAILURE(status) || length > 64) {
      spared = false;
    } else if (length == 0) {
      for (UChar32 ch = start; ch <= end && ch < 0x80 && spared; ++ch) spared = IsAsciiCapital(ch);
    } else if (std::none_of(text, text + length, IsAsciiCapital)) {  // a caseless form may hold it
      for (int32_t k = 0; k < length && spared; ++k) {
        spared = text[k] >= 0x80 || (k == 0 && length > 1 && text[1] >= 0x80);
      }
    }
  }
  uset_close(tailored);
  return spared;
}

// Gives each printable ASCII character its place in the collation of
// caseless forms: a capital letter the place of its small one. The table
// stays empty unless the collation compares these characters one by one,
// at the primary level: no contractions or expansions among them, none
// ignorable, punctuation not shifted, digits not read as numbers, and no
// two of them alike at the primary level. So characters of equal weight
// are the same character of a caseless form.
void BuildWeights(Collation& c) {
  UErrorCode status = U_ZERO_ERROR;
  if (ucol_getAttribute(c.collator, UCOL_ALTERNATE_HANDLING, &status) != UCOL_NON_IGNORABLE ||
      ucol_getAttribute(c.collator, UCOL_NUMERIC_COLLATION, &status) != UCOL_OFF ||
      ucol_getAttribute(c.collator, UCOL_CASE_LEVEL, &status) != UCOL_OFF || U_FAILURE(status) ||
      !TailoringSparesFoldedAscii(c.collator)) {
    return;
  }
  UCollator* primary = ucol_clone(c.collator, &status);
  if (U_FAILURE(status)) return;
  ucol_setStrength(primary, UCOL_PRIMARY);
  std::u16string chars;
  for (char16_t ch = kFirstPrintable; ch <= kLastPrintable; ++ch) {
    if (AsciiFolded(ch) == ch) chars += ch;
  }
  const auto view = [](const char16_t& ch) { return std::u16string_view(&ch, 1); };
  std::sort(chars.begin(), chars.end(),
            [&](const char16_t& x, const char16_t& y) { return Compare(primary, view(x), view(y)) < 0; });
  std::array<uint8_t, 128> weight{};
  bool usable = true;
  for (size_t i = 0; i < chars.size() && usable; ++i) {
    if (Compare(primary, view(chars[i]), u"") == 0) usable = false;  // ignorable
    if (i > 0 && Compare(primary, view(chars[i - 1]), view(chars[i])) == 0) usable = false;
    weight[chars[i]] = static_cast<uint8_t>(i + 1);
  }
  ucol_close(primary);
  if (!usable) return;
  for (char16_t ch = kFirstPrintable; ch <= kLastPrintable; ++ch) weight[ch] = weight[AsciiFolded(ch)];
  c.weight = weight;
}

Collation OpenCollation() {
  Collation c;
  UErrorCode status = U_ZERO_ERROR;
  c.nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) std::abort();  // ICU without its data cannot run
  std::string locale = IcuLocaleId("LC_COLLATE");
  // ICU's collation for the C locale is the order of code points; names
  // are listed in the order of the root collation instead, as people
  // read them.
  if (locale == "en_US_POSIX") locale.clear();
  c.collator = ucol_open(locale.c_str(), &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    c.collator = ucol_open("", &status);  // the root collation
  }
  if (U_FAILURE(status)) std::abort();
  // Caseless forms hold no case to speak of; the third level orders by
  // width, kana type and the like before the code points do.
  ucol_setStrength(c.collator, UCOL_TERTIARY);
  BuildWeights(c);
  return c;
}

// Inlined: the comparisons by weights cannot spare even a call.
[[gnu::always_inline]] inline const Collation& TheCollation() {
  static const Collation collation = OpenCollation();
  return collation;
}

// Text of any length, on the stack for names of usual length.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  UChar* data() { return data_; }
  int32_t capacity() const { return capacity_; }
  // Room for `size` units; what the buffer held is kept up to `keep` units.
  void Reserve(int32_t size, int32_t keep) {
    if (size <= capacity_) return;
    auto bigger = std::make_unique<UChar[]>(static_cast<size_t>(size));
    std::copy_n(data_, keep, bigger.get());
    heap_ = std::move(bigger);
    data_ = heap_.get();
    capacity_ = size;
  }

 private:
  std::array<UChar, 512> stack_;
  std::unique_ptr<UChar[]> heap_;
  UChar* data_ = stack_.data();
  int32_t capacity_ = static_cast<int32_t>(stack_.size());
};

// Writes what `produce(dest, capacity, &status)` makes into `out` from
// index `at`, growing it once if the first try did not fit; returns the
// length made.
template <typename Produce>
int32_t Make(Buffer& out, int32_t at, Produce produce) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = produce(out.data() + at, out.capacity() - at, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.Reserve(at + length, at);
    status = U_ZERO_ERROR;
    length = produce(out.data() + at, out.capacity() - at, &status);
  }
  if (U_FAILURE(status)) std::abort();  // only a fault of ICU's gets here
  return length;
}

// Unicode's canonical caseless form of one text: NFD, full default case
// folding, NFD.
int32_t FoldWithIcu(const UNormalizer2* nfd, const UChar* text, int32_t length, Buffer& out, int32_t at,
                    Buffer& scratch) {
  UErrorCode status = U_ZERO_ERROR;
  if (unorm2_spanQuickCheckYes(nfd, text, length, &status) < length) {
    length = Make(scratch, 0, [&](UChar* dest, int32_t capacity, UErrorCode* error) {
      return unorm2_normalize(nfd, text, length, dest, capacity, error);
    });
    text = scratch.data();
  }
  const int32_t folded = Make(out, at, [&](UChar* dest, int32_t capacity, UErrorCode* error) {
    return u_strFoldCase(dest, capacity, text, length, U_FOLD_CASE_DEFAULT, error);
  });
  if (unorm2_spanQuickCheckYes(nfd, out.data() + at, folded, &status) == folded) return folded;
  const int32_t n = Make(scratch, 0, [&](UChar* dest, int32_t capacity, UErrorCode* error) {
    return unorm2_normalize(nfd, out.data() + at, folded, dest, capacity, error);
  });
  out.Reserve(at + n, at);
  std::copy_n(scratch.data(), n, out.data() + at);
  return n;
}

// The caseless forms of the characters beyond ASCII up to U+FFFF that start
// a segment both before and after folding: their decomposition starts with
// a character of combining class 0, and so does that of their folded form.
// A text of ASCII and such characters has for its caseless form the forms
// of its characters one after the other, since neither decomposition nor
// the reordering of marks reaches across such a character. Made a page of
// 256 characters at a time, as names need them: the whole table would
// cost a run several milliseconds to start.
class CharacterForms {
 public:
  static constexpr int kMaxUnits = 4;  // as many as any of them has
  struct Form {
    uint8_t length;  // 0: not such a character
    char16_t units[kMaxUnits];
  };

  explicit CharacterForms(const UNormalizer2* nfd) : nfd_(nfd) {}
  ~CharacterForms() {
    for (auto& page : pages_) delete page.load();
  }

  const Form& Of(char16_t ch) {
    const Page* page = pages_[ch >> 8].load(std::memory_order_acquire);
    if (page == nullptr) page = MakePage(ch >> 8);
    return (*page)[ch & 0xFF];
  }

 private:
  using Page = std::array<Form, 256>;

  // Whether `text` starts with a character of combining class 0.
  static bool StartsSegment(const UChar* text, int32_t length) {
    UChar32 first;
    int32_t i = 0;
    U16_NEXT(text, i, length, first);
    return u_getCombiningClass(first) == 0;
  }

  const Page* MakePage(unsigned index) {
    auto* page = new Page{};
    for (unsigned low = 0; low < 256; ++low) {
      const char16_t ch = static_cast<char16_t>(index << 8 | low);
      if (ch < 0x80 || U16_IS_SURROGATE(ch)) continue;
      UChar decomposed[8];
      UErrorCode status = U_ZERO_ERROR;
      const int32_t n = unorm2_normalize(nfd_, &ch, 1, decomposed, 8, &status);
      if (U_FAILURE(status) || !StartsSegment(decomposed, n)) continue;
      Buffer form, scratch;
      const int32_t length = FoldWithIcu(nfd_, decomposed, n, form, 0, scratch);
      if (length > kMaxUnits || !StartsSegment(form.data(), length)) continue;
      (*page)[low].length = static_cast<uint8_t>(length);
      std::copy_n(form.data(), length, (*page)[low].units);
    }
    const Page* expected = nullptr;
    if (!pages_[index].compare_exchange_strong(expected, page, std::memory_order_acq_rel)) {
      delete page;  // another thread made it first
      return expected;
    }
    return page;
  }

  const UNormalizer2* nfd_;
  std::array<std::atomic<const Page*>, 256> pages_{};
};

CharacterForms& TheCharacterForms(const UNormalizer2* nfd) {
  static CharacterForms forms(nfd);
  return forms;
}

// A name's canonical caseless form.
class CaselessForm {
 public:
  CaselessForm(const UNormalizer2* nfd, std::u16string_view name) {
    // Each character's form is copied whole, kMaxUnits units, and the
    // next written over the ones it did not need.
    form_.Reserve(static_cast<int32_t>(name.size()) * CharacterForms::kMaxUnits, 0);
    UChar* out = form_.data();
    CharacterForms& forms = TheCharacterForms(nfd);
    // Where the last character that starts a segment stands, in the name
    // and in its form.
    const char16_t* segment = name.data();
    UChar* segment_out = out;
    const char16_t* const end = name.data() + name.size();
    for (const char16_t* p = name.data(); p < end; ++p) {
      const char16_t ch = *p;
      if (ch < 0x80) {
        segment = p;
        segment_out = out;
        *out++ = AsciiFolded(ch);
        continue;
      }
      const CharacterForms::Form& f = forms.Of(ch);
      if (f.length == 0) {
        // A mark, a character beyond U+FFFF, a lone surrogate: ICU folds
        // the rest, from the start of the segment.
        const int32_t at = static_cast<int32_t>(segment_out - form_.data());
        length_ = at + FoldWithIcu(nfd, segment, static_cast<int32_t>(end - segment), form_, at,
                                   scratch_);
        return;
      }
      segment = p;
      segment_out = out;
      std::copy_n(f.units, CharacterForms::kMaxUnits, out);
      out += f.length;
    }
    length_ = static_cast<int32_t>(out - form_.data());
  }

  std::u16string_view view() { return {form_.data(), static_cast<size_t>(length_)}; }

 private:
  Buffer form_;
  Buffer scratch_;
  int32_t length_ = 0;
};

// U+FDD1, a boundary mark of ICU's own, forms contractions with a
// following ASCII character.
constexpr char16_t kContractingMark = 0xFDD1;

// Compares by the weight table when the names differ first at a character
// it holds, returns false, leaving `result` alone, otherwise. Characters
// spelt the same in both names have the same caseless form and the same
// collation elements, whatever they are, as long as an ASCII character
// follows them: no decomposition or reordering of marks reaches across
// one. Where the spelling differs, both characters, the ones right after
// them and the one before must suit the table. The character after
// matters because the collations have contractions of an ASCII letter
// with a following non-ASCII character ("l" and a middle dot), the one
// before because of U+FDD1; no other contraction of it holds an ASCII
// character. Characters of equal weight fold alike, so names equal by
// weights have one caseless form.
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

// The collation of the caseless forms, then their code points. Kept out
// of CompareNames, whose comparisons by weights would otherwise pay for
// this one's buffers.
[[gnu::noinline]] int CompareCaselessForms(const Collation& c, std::u16string_view a, std::u16string_view b) {
  CaselessForm fa(c.nfd, a), fb(c.nfd, b);
  const std::u16string_view x = fa.view(), y = fb.view();
  const int result = Compare(c.collator, x, y);
  if (result != 0) return result;
  return u_strCompare(x.data(), static_cast<int32_t>(x.size()), y.data(), static_cast<int32_t>(y.size()), true);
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
  return CompareCaselessForms(c, a, b);
}

}  // namespace tidemirror::platform
