// Reading of the /TD number.
#ifndef TIDEMIRROR_CLI_INTEGER_READER_H_
#define TIDEMIRROR_CLI_INTEGER_READER_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace tidemirror {

// Reads `text` as a signed 32-bit integer: leading spaces, an optional sign,
// then decimal digits within the 32-bit range, or a hexadecimal number after
// "$", "x", "X", "0x" or "0X" with at most eight significant digits, taken
// as 32-bit two's complement. Nothing may follow, not even a blank.
// Returns nothing when the text does not read as a whole.
std::optional<int32_t> ReadInteger(std::u16string_view text);

}  // namespace tidemirror

#endif  // TIDEMIRROR_CLI_INTEGER_READER_H_
