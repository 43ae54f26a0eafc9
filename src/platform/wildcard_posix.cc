// Wildcard matching of names on POSIX systems.
#include "platform/wildcard.h"

namespace tidemirror::platform {
namespace {

char16_t FoldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern) {
  // `star` is the last star passed, npos before the first; `resume` is where the name text after
  // that star's run begins.
  size_t n = 0, p = 0, star = std::u16string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch the last star takes one more character: for "aab" and "*ab" the second try
      // starts at the second "a". Earlier stars are not retried.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace tidemirror::platform
