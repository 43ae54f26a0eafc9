// Small helpers shared by the POSIX implementations.
#ifndef TIDEMIRROR_PLATFORM_POSIX_UTIL_H_
#define TIDEMIRROR_PLATFORM_POSIX_UTIL_H_

#include <sys/types.h>

#include <cerrno>
#include <string>

namespace tidemirror::platform {

// Repeats a system call that an arriving signal interrupted.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// The umask the process started with.
mode_t ProcessUmask();

// Writes all of `size` bytes; false with errno set on failure.
bool WriteAll(int fd, const char* data, size_t size);

// The ICU locale id for the user's settings of one category: the first
// non-empty of LC_ALL, the category's variable and LANG, without encoding
// and modifier; "C", "POSIX" and nothing give "en_US_POSIX".
std::string IcuLocaleId(const char* category_variable);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_UTIL_H_
