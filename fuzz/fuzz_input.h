// Turning fuzzer bytes into the program's text.
#ifndef TIDEMIRROR_FUZZ_FUZZ_INPUT_H_
#define TIDEMIRROR_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

namespace tidemirror::fuzz {

// The bytes as UTF-16 code units, two bytes each (little-endian); an odd
// last byte is dropped. Any unit may come out, lone surrogates included.
inline std::u16string Units(const uint8_t* data, size_t size) {
  std::u16string text;
  text.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  return text;
}

// Stops the fuzzer with a message when a property does not hold.
inline void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property does not hold: %s\n", what);
  std::abort();
}

}  // namespace tidemirror::fuzz

#endif  // TIDEMIRROR_FUZZ_FUZZ_INPUT_H_
