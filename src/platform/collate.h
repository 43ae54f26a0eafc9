// The user locale's collation with letter case ignored: the order and the
// equality of names in the mirror's name lists.
#ifndef TIDEMIRROR_PLATFORM_COLLATE_H_
#define TIDEMIRROR_PLATFORM_COLLATE_H_

#include <string_view>

namespace tidemirror::platform {

// Compares two whole strings: negative, zero (equal but for letter case or
// what the locale ignores) or positive.
int CompareNames(std::u16string_view a, std::u16string_view b);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_COLLATE_H_
