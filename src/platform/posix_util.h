// Small helpers shared by the POSIX implementations.
#ifndef TIDEMIRROR_PLATFORM_POSIX_UTIL_H_
#define TIDEMIRROR_PLATFORM_POSIX_UTIL_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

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

// Files the program holds open for writing: the log file. Windows keeps a
// file opened that way from being deleted or overwritten; here the mirror
// leaves it alone likewise, so that a log inside the destination is not
// deleted as an entry the source lacks.
void HoldFile(int fd);
void ReleaseFile(int fd);
// Whether the entry `name` in directory `dir_fd` (AT_FDCWD for a path) is a
// held file; false at once when none is held.
bool IsHeldFile(int dir_fd, const char* name);
bool IsHeldFile(const struct stat& st);

// Writes all of `size` bytes; false with errno set on failure.
bool WriteAll(int fd, const char* data, size_t size);

// The ICU locale id for the user's settings of one category: the first
// non-empty of LC_ALL, the category's variable and LANG, without encoding
// and modifier; "C", "POSIX" and nothing give "en_US_POSIX".
std::string IcuLocaleId(const char* category_variable);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_UTIL_H_
