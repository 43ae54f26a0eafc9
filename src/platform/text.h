// Conversions between the program's UTF-16 text and byte encodings.
#ifndef TIDEMIRROR_PLATFORM_TEXT_H_
#define TIDEMIRROR_PLATFORM_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tidemirror::platform {

// UTF-16 to UTF-8. A surrogate pair becomes one four-byte sequence; a lone
// surrogate becomes U+FFFD, as the Windows conversion does.
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf8(std::u16string_view text, std::string* out);

// Lossless mapping of arbitrary bytes (POSIX file names, arguments) to
// UTF-16: valid UTF-8 is decoded; every byte that is not part of a valid
// sequence becomes the lone surrogate U+DC00 + byte.
std::u16string BytesToUtf16(std::string_view bytes);
void AppendBytesAsUtf16(std::string_view bytes, std::u16string* out);

// Inverse of BytesToUtf16: lone surrogates U+DC80..U+DCFF become their byte
// again, so BytesToUtf16 followed by this gives back the original bytes.
std::string Utf16ToBytes(std::u16string_view text);
void AppendBytes(std::u16string_view text, std::string* out);

// Surrogates: the halves of a character beyond U+FFFF in UTF-16.
inline bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The code point that starts at text[*i], a surrogate pair taken whole, and
// moves *i past it. A lone surrogate comes back as itself.
inline char32_t NextCodePoint(std::u16string_view text, size_t* i) {
  const char32_t c = text[(*i)++];
  if (c >= 0xD800 && c <= 0xDBFF && *i < text.size() && text[*i] >= 0xDC00 && text[*i] <= 0xDFFF) {
    return 0x10000 + ((c - 0xD800) << 10) + (text[(*i)++] - 0xDC00);
  }
  return c;
}

// ASCII-only widening, for literals and numbers.
std::u16string Widen(std::string_view ascii);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_TEXT_H_
