#include "platform/console.h"

#include <string>

#include "platform/display_target.h"

namespace tidemirror::platform {
namespace {

// Redirected output goes out in blocks of this many bytes.
constexpr size_t kBlockSize = 128;

struct Display {
  bool opened = false;
  bool broken = false;  // a write failed; the display is given up
  DisplayTarget target;
  std::string pending;
};

Display& TheDisplay() {
  static Display display;
  return display;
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
  Display& d = TheDisplay();
  if (d.broken) return;
  if (!d.opened) {
    d.target = OpenDisplayTarget();
    d.opened = true;
  }
  d.target.append_line(text, &d.pending);
  if (d.target.terminal) {
    Send(d, d.pending.size());
  } else if (d.pending.size() >= kBlockSize) {
    Send(d, d.pending.size() / kBlockSize * kBlockSize);
  }
}

void FlushDisplay() {
  Display& d = TheDisplay();
  if (!d.broken && !d.pending.empty()) Send(d, d.pending.size());
}

}  // namespace tidemirror::platform
