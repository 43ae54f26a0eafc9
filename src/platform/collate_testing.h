// Test helper: pairs of names, and whether Windows' CompareStringW with
// NORM_IGNORECASE takes them for one name. Both builds keep this equality;
// the Linux one in every collation locale.
#ifndef TIDEMIRROR_PLATFORM_COLLATE_TESTING_H_
#define TIDEMIRROR_PLATFORM_COLLATE_TESTING_H_

#include <string_view>

namespace tidemirror::platform {

struct NamePair {
  std::u16string_view a, b;
  bool same;
  // The Windows locale the answer was taken in; empty: the user's, any.
  std::wstring_view locale;
  const char* about;
};

inline constexpr NamePair kNamePairs[] = {
    {u"A.txt", u"\uff21.txt", false, L"", "a full-width letter is another letter"},
    {u"\uff21.txt", u"\uff41.txt", true, L"", "full-width letters in either case"},
    {u"\u3042.txt", u"\u30a2.txt", false, L"", "hiragana and katakana"},
    {u"\uff71", u"\u30a2", false, L"", "half-width and full-width katakana"},
    {u"FILE.txt", u"file.txt", true, L"", "ASCII case"},
    {u"FILE.txt", u"file.txt", true, L"tr-TR", "I and i without Turkish linguistic casing"},
    {u"\u0131", u"I", false, L"tr-TR", "dotless i and I"},
    {u"\u0130", u"i", false, L"tr-TR", "dotted I and i"},
    {u"\u0131", u"i", false, L"tr-TR", "dotless i and i"},
    {u"\u0130.txt", u"i\u0307.TXT", true, L"", "dotted I and i with a combining dot"},
    {u"Stra\u00dfe", u"STRASSE", true, L"", "sharp s and ss"},
    {u"\u00e9t\u00e9", u"E\u0301TE\u0301", true, L"", "composed and decomposed accents"},
    {u"ete", u"\u00e9t\u00e9", false, L"", "accents count"},
    {u"\ufb01le", u"FILE", true, L"", "the ligature fi"},
    {u"\u212a", u"k", true, L"", "Kelvin sign and k"},
    {u"\u03a3\u03c3\u03c2", u"\u03c3\u03c3\u03c3", true, L"", "Greek final sigma"},
    {u"\u01c4", u"\u01c5", true, L"", "a digraph in capitals and in title case"},
    {u"co-op", u"coop", false, L"", "a hyphen counts"},
};

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_COLLATE_TESTING_H_
