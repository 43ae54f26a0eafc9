// The display on POSIX systems: UTF-8 text, lines ending in LF.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/console.h"
#include "platform/posix_util.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

// Redirected output goes out in blocks of this many bytes.
constexpr size_t kBlockSize = 128;

struct Display {
  bool probed = false;
  bool terminal = false;
  bool broken = false;  // a write failed; the display is given up
  std::string pending;
};

Display& TheDisplay() {
  static Display display;
  return display;
}

void Send(Display& d, size_t size) {
  if (!WriteAll(STDOUT_FILENO, d.pending.data(), size)) {
    const int error = errno;
    d.broken = true;
    d.pending.clear();
    throw IoError(static_cast<unsigned>(error));
  }
  d.pending.erase(0, size);
}

}  // namespace

void WriteDisplayLine(std::u16string_view text) {
  Display& d = TheDisplay();
  if (d.broken) return;
  if (!d.probed) {
    d.terminal = isatty(STDOUT_FILENO) == 1;
    d.probed = true;
  }
  const size_t start = d.pending.size();
  AppendUtf8(text, &d.pending);
  d.pending.push_back('\n');
  // The program's texts use CR LF between lines; the display wants LF.
  for (size_t i = start; (i = d.pending.find("\r\n", i)) != std::string::npos;) d.pending.erase(i, 1);
  if (d.terminal) {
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
