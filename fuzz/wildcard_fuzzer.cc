// Switch values become patterns, and patterns match names: no pattern is
// blank or holds the separator, and the matcher agrees with a plain
// dynamic-programming match of the same wildcard rules on every name.
// Input: a switch value, a zero unit, then names separated by zero units.
#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/filters.h"
#include "fuzz_input.h"
#include "platform/wildcard.h"

using tidemirror::fuzz::Check;

namespace {

// Code points, case-folded one for one, a lone surrogate as itself.
std::u32string Folded(std::u16string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)));
  }
  return out;
}

// match[i][j]: the first i characters of the name against the first j of
// the pattern.
bool ReferenceMatch(std::u16string_view name16, std::u16string_view pattern16) {
  const size_t first = pattern16.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return false;
  pattern16.remove_prefix(first);
  if (pattern16 == u"*.*") return true;
  const std::u32string name = Folded(name16), pattern = Folded(pattern16);
  std::vector<std::vector<bool>> match(name.size() + 1, std::vector<bool>(pattern.size() + 1, false));
  match[0][0] = true;
  for (size_t j = 1; j <= pattern.size(); ++j) match[0][j] = match[0][j - 1] && pattern[j - 1] == U'*';
  for (size_t i = 1; i <= name.size(); ++i) {
    for (size_t j = 1; j <= pattern.size(); ++j) {
      const char32_t p = pattern[j - 1];
      match[i][j] = p == U'*' ? match[i][j - 1] || match[i - 1][j]
                              : match[i - 1][j - 1] && (p == U'?' || p == name[i - 1]);
    }
  }
  return match[name.size()][pattern.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // the reference match takes time and memory of name times pattern
  const std::u16string input = tidemirror::fuzz::Units(data, size);
  const size_t split = std::min(input.find(u'\0'), input.size());
  tidemirror::FilterList list;
  tidemirror::AddNameList(std::u16string_view(input).substr(0, split), list);
  if (!list) return 0;
  Check(!list->empty(), "a list that is there holds a pattern");
  for (const tidemirror::Pattern& p : *list) {
    Check(p.Text.find(u';') == std::u16string::npos, "no pattern holds the separator");
  }
  size_t start = split + 1;
  while (start < input.size()) {
    const size_t end = std::min(input.find(u'\0', start), input.size());
    const std::u16string_view name = std::u16string_view(input).substr(start, end - start);
    start = end + 1;
    bool any = false;
    for (const tidemirror::Pattern& p : *list) {
      const bool matched = tidemirror::platform::MatchesWildcard(name, p.Text);
      Check(matched == ReferenceMatch(name, p.Text), "the matcher agrees with the reference");
      any = any || matched;
    }
    Check(tidemirror::MatchesAny(name, *list) == any, "a list matches when one of its patterns does");
  }
  return 0;
}
