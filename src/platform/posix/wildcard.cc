// Wildcard matching of names on POSIX systems, made to answer as the Windows
// shell's matcher does where its behaviour is plain: leading blanks of the
// pattern are skipped, the whole pattern "*.*" matches every name (dot or
// not), every other character is literal apart from "*" and "?", and letters
// compare without regard to case.
#include <unicode/uchar.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "platform/wildcard.h"

namespace tidemirror::platform {
namespace {

// The text as case-folded code points, so that "?" stands for one character
// even when it takes a surrogate pair. A lone surrogate (an undecodable byte
// of a file name) stays itself.
std::u32string Folded(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<UChar32>(NextCodePoint(text, &i));
    // Simple folding keeps one character for one: "ß" never becomes "ss".
    out.push_back(static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
  }
  return out;
}

// Greedy match that backtracks only to the last "*": a later star can
// always absorb what an earlier one would have, so time stays within
// name length times pattern length whatever the pattern.
bool MatchFolded(const std::u32string& name, const std::u32string& pattern) {
  constexpr size_t kNone = std::u32string::npos;
  size_t n = 0, p = 0, star = kNone, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++n, ++p;
    } else if (star != kNone) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern) {
  const size_t first = pattern.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return false;
  pattern.remove_prefix(first);
  if (pattern == u"*.*") return true;
  return MatchFolded(Folded(name), Folded(pattern));
}

}  // namespace tidemirror::platform
