/*
 * Builds and recognises names of one fixed shape: prefix, 16 hexadecimal digits, suffix. Maker and
 * recogniser share the constants below, so a change to the shape reaches both.
 */
#include "platform/temporary_name.h"

#include <atomic>

namespace tidemirror::platform {
namespace {

constexpr std::u16string_view kTemporaryPrefix = u".tidemirror-";
constexpr std::u16string_view kTemporarySuffix = u".tmp";
constexpr size_t kTemporaryDigits = 16;

bool IsLowerHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

}  // namespace

std::u16string MakeTemporaryName(uint64_t random) {
  std::u16string name(kTemporaryPrefix);
  // Takes four bits at a time from the top, keeping leading zeros: 0x1F gives fourteen zeros and
  // then "1f".
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(u"0123456789abcdef"[(random >> shift) & 0xF]);
  return name.append(kTemporarySuffix);
}

bool IsTemporaryName(std::u16string_view name) {
  // The exact length keeps prefix and suffix from overlapping and the substr() below in range.
  if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size()) return false;
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  const std::u16string_view digits = name.substr(kTemporaryPrefix.size(), kTemporaryDigits);
  for (char16_t c : digits) {
    if (!IsLowerHexDigit(c)) return false;
  }
  return true;
}

uint64_t TemporaryNumber(uint64_t seed) {
  static std::atomic<uint64_t> counter{0};
  // The multiplier is odd, so different counts give different products modulo 2^64; the atomic
  // counter gives each thread its own count.
  uint64_t x = seed ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
  // The mixing step of splitmix64.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

}  // namespace tidemirror::platform
