// What each system supplies to the display: the encoding of a line and the
// writing of bytes to standard output. The buffering lives in console.cc.
#ifndef TIDEMIRROR_PLATFORM_DISPLAY_TARGET_H_
#define TIDEMIRROR_PLATFORM_DISPLAY_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tidemirror::platform {

struct DisplayTarget {
  bool terminal = false;  // a console: every line goes out at once
  // Appends `text` and the line end in the display's encoding.
  void (*append_line)(std::u16string_view text, std::string* out) = nullptr;
  // Appends `text` alone (a text without line ends) in the same encoding.
  void (*append_text)(std::u16string_view text, std::string* out) = nullptr;
  // Writes all bytes; 0, or the system's error code.
  uint32_t (*write)(const char* data, size_t size) = nullptr;
  // The terminal's width in columns now (it may change while the program
  // runs); 0 where it cannot be told.
  size_t (*columns)() = nullptr;
};

// Looks at standard output once, at the first line.
DisplayTarget OpenDisplayTarget();

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_DISPLAY_TARGET_H_
