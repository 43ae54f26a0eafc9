#include "platform/console.h"

#include <mutex>
#include <string>

#include "platform/display_target.h"
#include "platform/display_width.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

// Redirected output goes out in blocks of this many bytes.
constexpr size_t kBlockSize = 128;

struct Display {
  bool opened = false;
  bool broken = false;  // a write failed; the display is given up
  DisplayTarget target;
  std::string pending;
  size_t status_width = 0;  // columns of the status line on the screen
};

// The status line of a copy may be written from the thread that copies.
std::mutex display_mutex;

Display& TheDisplay() {
  static Display display;
  if (!display.opened) {
    display.target = OpenDisplayTarget();
    display.opened = true;
  }
  return display;
}

// What takes the status line away: back to the start of the line, blanks
// over it, and back again.
std::string Erasure(size_t width) {
  std::string text(width + 2, ' ');
  text.front() = '\r';
  text.back() = '\r';
  return text;
}

[[gnu::noinline]] void Send(Display& d, size_t size) {
  if (const uint32_t error = d.target.write(d.pending.data(), size)) {
    d.broken = true;
    d.pending.clear();
    throw IoError(error, __builtin_return_address(0));
  }
  d.pending.erase(0, size);
}

}  // namespace

IoError::IoError(unsigned code, const void* address)
    : std::runtime_error("I/O error " + std::to_string(code)), code_(code), address_(address) {}

void WriteDisplayLine(std::u16string_view text) {
  const std::lock_guard lock(display_mutex);
  Display& d = TheDisplay();
  if (d.broken) return;
  if (d.status_width > 0) {
    d.pending += Erasure(d.status_width);
    d.status_width = 0;
  }
  d.target.append_line(text, &d.pending);
  if (d.target.terminal) {
    Send(d, d.pending.size());
  } else if (d.pending.size() >= kBlockSize) {
    Send(d, d.pending.size() / kBlockSize * kBlockSize);
  }
}

bool DisplayIsTerminal() {
  const std::lock_guard lock(display_mutex);
  return TheDisplay().target.terminal;
}

size_t DisplayColumns() {
  const std::lock_guard lock(display_mutex);
  const Display& d = TheDisplay();
  return d.target.terminal && d.target.columns ? d.target.columns() : 0;
}

void WriteDisplayStatus(std::u16string_view text) {
  const std::lock_guard lock(display_mutex);
  Display& d = TheDisplay();
  if (d.broken || !d.target.terminal) return;
  // Never as wide as the terminal: a line that wraps is not taken away by
  // the next, and stays on the screen.
  if (const size_t columns = d.target.columns ? d.target.columns() : 0; columns > 0) {
    text = text.substr(0, FittingLength(text, columns - 1));
  }
  std::string bytes = d.status_width > 0 ? Erasure(d.status_width) : "\r";
  d.target.append_text(text, &bytes);
  d.status_width = DisplayWidth(text);
  d.target.write(bytes.data(), bytes.size());
}

void FlushDisplay() {
  const std::lock_guard lock(display_mutex);
  Display& d = TheDisplay();
  if (d.status_width > 0) {
    d.pending += Erasure(d.status_width);
    d.status_width = 0;
  }
  if (!d.broken && !d.pending.empty()) Send(d, d.pending.size());
}

}  // namespace tidemirror::platform
