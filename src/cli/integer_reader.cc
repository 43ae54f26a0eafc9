#include "cli/integer_reader.h"

#include <algorithm>

namespace tidemirror {
namespace {

int DigitValue(char16_t c, int base) {
  int value = 16;
  if (c >= u'0' && c <= u'9') value = c - u'0';
  if (c >= u'a' && c <= u'f') value = c - u'a' + 10;
  if (c >= u'A' && c <= u'F') value = c - u'A' + 10;
  return value < base ? value : -1;
}

// The digits as an unsigned magnitude, or nothing when there are none, one
// is not a digit, or the magnitude passes `limit`.
std::optional<uint64_t> ReadDigits(std::u16string_view digits, int base, uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char16_t c : digits) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > limit) return std::nullopt;
  }
  return value;
}

// Length of the hexadecimal prefix at the start of `text`, or 0.
size_t HexPrefixLength(std::u16string_view text) {
  if (text.starts_with(u"0x") || text.starts_with(u"0X")) return 2;
  if (text.starts_with(u"$") || text.starts_with(u"x") || text.starts_with(u"X")) return 1;
  return 0;
}

}  // namespace

std::optional<int32_t> ReadInteger(std::u16string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of(u' '), text.size()));
  const bool negative = text.starts_with(u"-");
  if (negative || text.starts_with(u"+")) text.remove_prefix(1);
  if (const size_t prefix = HexPrefixLength(text); prefix > 0) {
    // Eight significant digits: leading zeros do not count.
    const std::optional<uint64_t> bits = ReadDigits(text.substr(prefix), 16, 0xFFFFFFFF);
    if (!bits) return std::nullopt;
    const uint32_t magnitude = static_cast<uint32_t>(*bits);
    return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  }
  const uint64_t limit = negative ? 2147483648u : 2147483647u;
  const std::optional<uint64_t> magnitude = ReadDigits(text, 10, limit);
  if (!magnitude) return std::nullopt;
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude));
}

}  // namespace tidemirror
