// Small helpers shared by the Windows implementations: handles that close
// themselves, and the meeting of the program's char16_t text with the
// system's wchar_t.
#ifndef TIDEMIRROR_PLATFORM_WIN32_UTIL_H_
#define TIDEMIRROR_PLATFORM_WIN32_UTIL_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/locale.h"

namespace tidemirror::platform {

// Both are UTF-16 code units on Windows, so text passes without conversion.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be a UTF-16 code unit");

// A NUL-terminated string as the system's wide text.
inline const wchar_t* AsWide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// A NUL-terminated copy of a piece of text.
std::wstring ToWide(std::u16string_view text);
std::u16string FromWide(const wchar_t* text, size_t size);
std::u16string FromWide(const wchar_t* text);  // up to the first NUL

// Owns one system handle; `Traits::Close` gives it back. Files and searches
// both say "none" with INVALID_HANDLE_VALUE; the null handle counts as none
// too, since GetStdHandle and friends may return it.
template <typename Traits>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) Traits::Close(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

struct FileHandleTraits {
  static void Close(HANDLE handle) { CloseHandle(handle); }
};
struct FindHandleTraits {
  static void Close(HANDLE handle) { FindClose(handle); }
};
using FileHandle = UniqueHandle<FileHandleTraits>;
using FindHandle = UniqueHandle<FindHandleTraits>;

// Writes all of `size` bytes with WriteFile. False on failure, with the
// reason in GetLastError().
bool WriteAllBytes(HANDLE handle, const char* data, size_t size);

// A FILETIME as one count of 100-ns intervals.
inline uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The calendar fields of `t` for the system's date and time calls.
SYSTEMTIME ToSystemTime(const LocalTime& t);

// A date picture with "/" for the first character of every occurrence of
// the locale's date separator, so that each position in the picture stays
// where it is in the dates the system writes (pure).
std::u16string WithSlashSeparators(std::u16string picture, std::u16string_view separator);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_WIN32_UTIL_H_
