// The display on Windows: text in the console's output code page, or in the
// ANSI code page when standard output is redirected; lines end in CR LF.
#include <windows.h>

#include <string>

#include "platform/display_target.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {
namespace {

HANDLE output = nullptr;
UINT code_page = CP_ACP;

// Characters the code page lacks become its substitutes.
void AppendText(std::u16string_view text, std::string* out) {
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int size = text.empty() ? 0 : WideCharToMultiByte(code_page, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (size > 0) {
    const size_t start = out->size();
    out->resize(start + static_cast<size_t>(size));
    const int written = WideCharToMultiByte(code_page, 0, wide, length, out->data() + start, size, nullptr, nullptr);
    out->resize(start + static_cast<size_t>(written > 0 ? written : 0));
  }
}

void AppendLine(std::u16string_view text, std::string* out) {
  AppendText(text, out);
  *out += "\r\n";
}

uint32_t Write(const char* data, size_t size) { return WriteAllBytes(output, data, size) ? 0 : GetLastError(); }

// The width of the console's window (not of its buffer, which may be wider).
size_t Columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output, &info)) return 0;
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

}  // namespace

DisplayTarget OpenDisplayTarget() {
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  const bool console = GetFileType(output) == FILE_TYPE_CHAR && GetConsoleMode(output, &mode);
  code_page = console ? GetConsoleOutputCP() : GetACP();
  return {console, AppendLine, AppendText, Write, Columns};
}

}  // namespace tidemirror::platform
