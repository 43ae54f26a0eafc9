/*
 * Converts between UTF-16 and bytes by two routes that share one code point walk and one encoder.
 * The UTF-8 route replaces a lone surrogate, while the byte route uses lone low surrogates to
 * carry undecodable bytes, which works because valid UTF-8 never decodes to a surrogate. The
 * Append functions add to the string they are given and keep what it holds.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tidemirror::platform {
namespace {

void PutUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Walks UTF-16 text code point by code point. A lone surrogate is handed to
// `lone` and everything else to `whole`.
template <typename Whole, typename Lone>
void ForEachCodePoint(std::u16string_view text, Whole whole, Lone lone) {
  for (size_t i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, &i);
    if (IsSurrogate(c)) {
      lone(static_cast<char16_t>(c));
    } else {
      whole(c);
    }
  }
}

// Length of the valid UTF-8 sequence at the start of `s` (shortest form, no
// surrogates, at most U+10FFFF), or 0 when there is none.
size_t ValidSequenceLength(std::string_view s, char32_t* cp) {
  // `s` must not be empty: the first byte is read unchecked. `*cp` is set only when the result is
  // not 0.
  const auto b0 = static_cast<uint8_t>(s[0]);
  size_t len;
  // `min` is the smallest value that needs this length; anything below it is an overlong form.
  char32_t c, min;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // C0 AF decodes to 0x2F, below 0x80, and is refused; so are ED A0 80 (U+D800) and F4 90 80 80
  // (0x110000).
  if (c < min || c > 0x10FFFF || IsSurrogate(c)) return 0;
  *cp = c;
  return len;
}

}  // namespace

void AppendUtf8(std::u16string_view text, std::string* out) {
  ForEachCodePoint(
      text, [out](char32_t c) { PutUtf8(c, out); },
      [out](char16_t) { PutUtf8(0xFFFD, out); });
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendUtf8(text, &out);
  return out;
}

std::u16string BytesToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  AppendBytesAsUtf16(bytes, &out);
  return out;
}

// Writes straight into the string: the UTF-16 form never has more code
// units than the bytes it comes from.
void AppendBytesAsUtf16(std::string_view bytes, std::u16string* out) {
  const size_t start = out->size();
  out->resize(start + bytes.size());
  // Taken after the resize, which may move the string's buffer.
  char16_t* const first = out->data() + start;
  char16_t* p = first;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x80) {  // most names are ASCII
      *p++ = b;
      ++i;
      continue;
    }
    char32_t c;
    const size_t len = ValidSequenceLength(bytes.substr(i), &c);
    if (len == 0) {
      *p++ = static_cast<char16_t>(0xDC00 + b);
      // Only one byte is passed over, so the next may start a valid sequence; a truncated E2 82
      // becomes U+DCE2 U+DC82.
      ++i;
    } else if (c < 0x10000) {
      *p++ = static_cast<char16_t>(c);
      i += len;
    } else {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200,
      // give 0xDE00.
      c -= 0x10000;
      *p++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *p++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
      i += len;
    }
  }
  // Cuts the unused tail: the five bytes of "caf\xC3\xA9" fill only four units.
  out->resize(start + static_cast<size_t>(p - first));
}

void AppendBytes(std::u16string_view text, std::string* out) {
  // The leading ASCII run is copied in one go, and only the rest is walked by code point.
  size_t ascii = 0;
  while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
  out->append(text.begin(), text.begin() + static_cast<ptrdiff_t>(ascii));
  text.remove_prefix(ascii);
  ForEachCodePoint(
      text, [out](char32_t c) { PutUtf8(c, out); },
      [out](char16_t c) {
        // Undecodable bytes are 0x80 or higher, hence this range: U+DCE9 gives back E9. Other lone
        // surrogates stand for no byte.
        if (c >= 0xDC80 && c <= 0xDCFF) {
          out->push_back(static_cast<char>(c - 0xDC00));
        } else {
          PutUtf8(0xFFFD, out);
        }
      });
}

std::string Utf16ToBytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendBytes(text, &out);
  return out;
}

std::u16string Widen(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace tidemirror::platform
