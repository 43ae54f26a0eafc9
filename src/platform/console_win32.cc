// The display on Windows: text in the console's output code page, or in the
// ANSI code page when standard output is redirected; lines end in CR LF.
#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/win32_util.h"

namespace tidemirror::platform {
namespace {

// Redirected output goes out in blocks of this many bytes.
constexpr size_t kBlockSize = 128;

struct Display {
  bool probed = false;
  HANDLE output = nullptr;
  bool console = false;
  UINT code_page = CP_ACP;
  bool broken = false;  // a write failed; the display is given up
  std::string pending;
};

Display& TheDisplay() {
  static Display display;
  return display;
}

// Chosen once, at the first output.
void Probe(Display& d) {
  d.output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  d.console = GetFileType(d.output) == FILE_TYPE_CHAR && GetConsoleMode(d.output, &mode);
  d.code_page = d.console ? GetConsoleOutputCP() : GetACP();
  d.probed = true;
}

// Characters the code page lacks become its substitutes.
void AppendEncoded(std::u16string_view text, UINT code_page, std::string* out) {
  if (text.empty()) return;
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(code_page, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  const size_t start = out->size();
  out->resize(start + static_cast<size_t>(size));
  const int written = WideCharToMultiByte(code_page, 0, wide, length, out->data() + start, size, nullptr, nullptr);
  out->resize(start + static_cast<size_t>(written > 0 ? written : 0));
}

void Send(Display& d, size_t size) {
  if (!WriteAllBytes(d.output, d.pending.data(), size)) {
    const DWORD error = GetLastError();
    d.broken = true;
    d.pending.clear();
    throw IoError(error);
  }
  d.pending.erase(0, size);
}

}  // namespace

void WriteDisplayLine(std::u16string_view text) {
  Display& d = TheDisplay();
  if (d.broken) return;
  if (!d.probed) Probe(d);
  AppendEncoded(text, d.code_page, &d.pending);
  d.pending += "\r\n";
  if (d.console) {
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
