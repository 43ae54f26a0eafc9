// How many columns of a terminal a text takes, and the longest start of a
// text that fits in a number of them.
#ifndef TIDEMIRROR_PLATFORM_DISPLAY_WIDTH_H_
#define TIDEMIRROR_PLATFORM_DISPLAY_WIDTH_H_

#include <cstddef>
#include <string_view>

namespace tidemirror::platform {

// Columns of one character: 2 for East Asian wide and full-width ones
// (CJK, Hangul, most emoji), 0 for combining marks and zero-width ones,
// 1 for the rest.
size_t CharacterWidth(char32_t c);

size_t DisplayWidth(std::u16string_view text);

// The length (in UTF-16 units) of the longest start of `text` that takes
// at most `columns`, never cutting a character or the marks that combine
// with it.
size_t FittingLength(std::u16string_view text, size_t columns);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_DISPLAY_WIDTH_H_
