// The display: standard output.
#ifndef TIDEMIRROR_PLATFORM_CONSOLE_H_
#define TIDEMIRROR_PLATFORM_CONSOLE_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace tidemirror::platform {

// A failed write to the display. Its message is "I/O error " and the system
// error number.
class IoError : public std::runtime_error {
 public:
  // `address`: where in the program the failure was met.
  IoError(unsigned code, const void* address);
  unsigned code() const { return code_; }
  const void* address() const { return address_; }

 private:
  unsigned code_;
  const void* address_;
};

// Writes one line and a line end to standard output. On a console (a
// terminal) the line goes out at once in the console's encoding; when output
// is redirected it is collected in blocks. Texts may contain CR LF pairs of
// their own; they become the display's line end. Throws IoError when the
// write fails; after one failure the display is given up and later lines are
// dropped, so that the rest of a run can still reach the log file.
void WriteDisplayLine(std::u16string_view text);

// Sends out what is still collected. Throws IoError on failure.
void FlushDisplay();

// Whether the display is an interactive terminal (a console).
bool DisplayIsTerminal();

// The terminal's width in columns; 0 where the display is no terminal or
// its width cannot be told.
size_t DisplayColumns();

// On a terminal only: shows `text` (no line ends) as a transient status
// line below the lines written so far, in place of the one shown before;
// an empty text takes it away. The next line written takes its place, so
// that what stays on the screen is what a redirected display receives.
// A failure here is not reported: the status line is no part of the
// output.
void WriteDisplayStatus(std::u16string_view text);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_CONSOLE_H_
