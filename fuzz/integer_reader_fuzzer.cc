// The /TD number: the reader agrees with a reference built on the standard
// library's conversions of the same syntax.
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <algorithm>
#include <string>

#include "cli/integer_reader.h"
#include "fuzz_input.h"

using tidemirror::fuzz::Check;

namespace {

std::optional<int32_t> Reference(std::u16string_view text) {
  std::string ascii;
  for (char16_t c : text) {
    if (c > 0x7F) return std::nullopt;  // no syntax element is beyond ASCII
    ascii.push_back(static_cast<char>(c));
  }
  std::string_view s = ascii;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (s.starts_with(prefix)) {
      s.remove_prefix(prefix.size());
      base = 16;
      break;
    }
  }
  if (s.empty() || !std::isxdigit(static_cast<unsigned char>(s.front())) ||
      (base == 10 && !std::isdigit(static_cast<unsigned char>(s.front())))) {
    return std::nullopt;
  }
  const size_t zeros = std::min(s.find_first_not_of('0'), s.size() - 1);
  s.remove_prefix(zeros);  // leading zeros count for nothing
  uint64_t value = 0;
  if (s.size() > 16) return std::nullopt;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (base == 16) {
    if (value > 0xFFFFFFFFu) return std::nullopt;
    const uint32_t bits = static_cast<uint32_t>(value);
    return static_cast<int32_t>(negative ? 0u - bits : bits);
  }
  const int64_t signed_value = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  if (signed_value < INT32_MIN || signed_value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(signed_value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One byte a character, so that digits and signs come up often.
  std::u16string text(data, data + size);
  Check(tidemirror::ReadInteger(text) == Reference(text), "the reader agrees with the reference");
  return 0;
}
