// Matching of a file name against one MS-DOS wildcard pattern.
#ifndef TIDEMIRROR_PLATFORM_WILDCARD_H_
#define TIDEMIRROR_PLATFORM_WILDCARD_H_

#include <string_view>

namespace tidemirror::platform {

// "*" stands for any run of characters, also none, "?" for any single
// character; letters are compared without regard to case. Leading blanks of
// the pattern are skipped, and the whole pattern "*.*" matches every name,
// with a dot or without; every other character stands for itself.
bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_WILDCARD_H_
