/*
 * Adds up how many terminal columns a UTF-16 text takes, one decoded character at a time. Both
 * text functions get each width from the same two range tables, so a measured text and a cut one
 * agree.
 */
#include "platform/display_width.h"

#include <cstdint>

#include "platform/text.h"

namespace tidemirror::platform {
namespace {

struct Range {
  // Both ends belong to the range, so a lone character is written twice, as 0x0E31 is.
  char32_t first, last;
};

// Marks that combine with the character before them, and characters that
// take no column (joiners, variation selectors).
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <size_t N>
bool In(const Range (&ranges)[N], char32_t c) {
  for (const Range& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

}  // namespace

size_t CharacterWidth(char32_t c) {
  if (In(kZeroWidth, c)) return 0;
  return In(kWide, c) ? 2 : 1;
}

size_t DisplayWidth(std::u16string_view text) {
  size_t width = 0;
  // NextCodePoint moves i past the character, by two units for a surrogate pair, so the loop has
  // no step.
  for (size_t i = 0; i < text.size();) width += CharacterWidth(NextCodePoint(text, &i));
  return width;
}

size_t FittingLength(std::u16string_view text, size_t columns) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    // Decoding advances a copy, so i still marks the start of a character that does not fit.
    size_t next = i;
    const size_t w = CharacterWidth(NextCodePoint(text, &next));
    if (w > 0 && width + w > columns) return i;
    width += w;
    i = next;
  }
  return text.size();
}

}  // namespace tidemirror::platform
