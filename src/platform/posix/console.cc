// The display on POSIX systems: UTF-8 text, lines ending in LF.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/display_target.h"
#include "platform/posix/util.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

void AppendLine(std::u16string_view text, std::string* out) {
  const size_t start = out->size();
  AppendUtf8(text, out);
  out->push_back('\n');
  // The program's texts use CR LF between lines; the display wants LF.
  for (size_t i = start; (i = out->find("\r\n", i)) != std::string::npos;) out->erase(i, 1);
}

void AppendText(std::u16string_view text, std::string* out) { AppendUtf8(text, out); }

uint32_t Write(const char* data, size_t size) {
  return WriteAll(STDOUT_FILENO, data, size) ? 0 : static_cast<uint32_t>(errno);
}

size_t Columns() {
  struct winsize size;
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace

DisplayTarget OpenDisplayTarget() { return {isatty(STDOUT_FILENO) == 1, AppendLine, AppendText, Write, Columns}; }

}  // namespace tidemirror::platform
