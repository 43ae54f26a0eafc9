#include "platform/date_pattern.h"

#include <algorithm>

namespace tidemirror::platform {
namespace {

bool IsPatternLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Calls `field(letter, count)` for each run of a pattern letter and
// `literal(text)` for the text between runs, quotes resolved.
template <typename Field, typename Literal>
void ScanPattern(std::u16string_view pattern, Field field, Literal literal) {
  size_t i = 0;
  while (i < pattern.size()) {
    const char16_t c = pattern[i];
    if (IsPatternLetter(c)) {
      size_t n = 1;
      while (i + n < pattern.size() && pattern[i + n] == c) ++n;
      field(c, n);
      i += n;
      continue;
    }
    std::u16string text;
    while (i < pattern.size() && !IsPatternLetter(pattern[i])) {
      if (pattern[i] == u'\'') {
        ++i;
        if (i < pattern.size() && pattern[i] == u'\'') {
          text.push_back(u'\'');
          ++i;
          continue;
        }
        while (i < pattern.size() && pattern[i] != u'\'') text.push_back(pattern[i++]);
        ++i;
      } else {
        text.push_back(pattern[i++]);
      }
    }
    literal(text);
  }
}

}  // namespace

TimeFormat TimeFormatFromPattern(std::u16string_view pattern) {
  TimeFormat format;
  bool hour_seen = false, minute_seen = false, separator_set = false;
  std::u16string after_hour;
  ScanPattern(
      pattern,
      [&](char16_t letter, size_t count) {
        if (letter == u'H' || letter == u'k' || letter == u'h' || letter == u'K') {
          hour_seen = true;
          format.twelve_hour = letter == u'h' || letter == u'K';
          format.leading_zero = count >= 2;
        } else if (letter == u'm') {
          minute_seen = true;
        } else if (letter == u'a' || letter == u'b' || letter == u'B') {
          format.am_pm_first = !hour_seen;
        }
      },
      [&](const std::u16string& text) {
        if (hour_seen && !minute_seen && !separator_set) {
          format.separator = text;
          separator_set = true;
        }
      });
  return format;
}

std::u16string DatePictureFromPattern(std::u16string_view pattern) {
  std::u16string picture;
  ScanPattern(
      pattern,
      [&](char16_t letter, size_t count) {
        switch (letter) {
          case u'd':
            picture.append(count, u'd');
            break;
          case u'M':
          case u'L':
            picture.append(count, u'M');
            break;
          case u'y':
          case u'Y':
          case u'u':
            // "yy" is the two-digit year; "y" the full year, four digits now.
            picture.append(count == 2 ? 2 : std::max<size_t>(count, 4), u'y');
            break;
          default:
            break;
        }
      },
      [&](const std::u16string& text) {
        // One character for each character of the formatted date, so that
        // positions in the picture are positions in the date text.
        for (char16_t c : text) picture.push_back(c == u' ' ? u' ' : u'/');
      });
  return picture;
}

}  // namespace tidemirror::platform
