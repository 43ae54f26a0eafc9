// Reading of date and time patterns in the CLDR letters (as ICU gives them).
#ifndef TIDEMIRROR_PLATFORM_DATE_PATTERN_H_
#define TIDEMIRROR_PLATFORM_DATE_PATTERN_H_

#include <string>
#include <string_view>

#include "platform/locale.h"

namespace tidemirror::platform {

// The long-time pieces of a time pattern such as "h:mm:ss a" or "HH:mm:ss":
// clock, leading zero, separator and designator position (pure). The
// designator texts are not in the pattern and keep their defaults.
TimeFormat TimeFormatFromPattern(std::u16string_view pattern);

// A short date pattern such as "dd.MM.yy" as a d/M/y picture: "/" for each
// character between the fields except blanks, which stay, so that every
// field keeps its position ("y. MM. dd." gives "yyyy/ MM/ dd/") (pure).
std::u16string DatePictureFromPattern(std::u16string_view pattern);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_DATE_PATTERN_H_
