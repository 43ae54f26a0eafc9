// The user locale's collation with letter case ignored: the order and the
// equality of names in the mirror's name lists.
#ifndef TIDEMIRROR_PLATFORM_COLLATE_H_
#define TIDEMIRROR_PLATFORM_COLLATE_H_

#include <cstdint>
#include <string_view>

namespace tidemirror::platform {

// Compares two whole strings: negative, zero (one name: equal but for letter
// case, composed or decomposed accents and the like) or positive.
int CompareNames(std::u16string_view a, std::u16string_view b);

// A number that stands for the start of a name, for sorting large lists
// with few comparisons of the names themselves: when the keys of two names
// are both non-zero and differ, the names compare as their keys do. 0 when
// the name has no such key (then only CompareNames orders it).
uint64_t NamePrefixKey(std::u16string_view name);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_COLLATE_H_
