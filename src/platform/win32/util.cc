/*
 * Carries text and dates to and from the system's own types, and writes whole buffers to a handle.
 * The pointer form of FromWide measures its text and hands on to the sized form.
 */
#include "platform/win32/util.h"

#include <cwchar>

namespace tidemirror::platform {

std::wstring ToWide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string FromWide(const wchar_t* text, size_t size) {
  const auto* units = reinterpret_cast<const char16_t*>(text);
  return std::u16string(units, units + size);
}

// `text` must be non-null and end in NUL, since wcslen reads up to it.
std::u16string FromWide(const wchar_t* text) { return FromWide(text, std::wcslen(text)); }

bool WriteAllBytes(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    // WriteFile takes a 32-bit count; keep each piece well inside it.
    const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, piece, &written, nullptr)) return false;
    if (written == 0) {
      // A pipe in non-blocking mode can take nothing; do not spin on it.
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    // WriteFile may take less than asked; the next pass sends the rest.
    data += written;
    size -= written;
  }
  return true;
}

std::u16string WithSlashSeparators(std::u16string picture, std::u16string_view separator) {
  // An empty separator matches at any position and would never advance `i`.
  if (separator.empty()) return picture;
  // With ". ", "d. M. yyyy" becomes "d/ M/ yyyy".
  for (size_t i = 0; (i = picture.find(separator, i)) != std::u16string::npos; i += separator.size()) {
    picture[i] = u'/';
  }
  return picture;
}

SYSTEMTIME ToSystemTime(const LocalTime& t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wDayOfWeek = static_cast<WORD>(t.day_of_week);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  return st;
}

}  // namespace tidemirror::platform
