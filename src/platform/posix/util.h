// Small helpers shared by the POSIX implementations.
#ifndef TIDEMIRROR_PLATFORM_POSIX_UTIL_H_
#define TIDEMIRROR_PLATFORM_POSIX_UTIL_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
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

// Owns one file descriptor; closes it on every way out.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes now and reports the outcome (a delayed write error shows here).
  bool Close();

 private:
  int fd_ = -1;
};

// A POSIX time as the program's file time: 100-ns intervals since
// 1601-01-01 UTC.
uint64_t ToFileTime(int64_t seconds, uint32_t nanoseconds);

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
// Whether a held file has the inode number `ino` (on any device): where
// none has, an entry listed with that number is none of them.
bool IsHeldNumber(uint64_t ino);

// The bits a directory's mirror keeps: the permission bits, with the
// sticky bit (only owners delete in a shared directory) and setgid (new
// entries take the directory's group). Setuid means nothing on one.
constexpr mode_t kDirectoryBits = S_ISVTX | S_ISGID | 0777;

// Sets the permission bits of a file or directory the program made. Bits
// that its file system cannot hold (no such call there, or bits that FAT,
// exFAT, NTFS or a file system in user space cannot express) are no
// failure: it keeps what the system holds; so are the sticky and setgid
// bits where the run may not set them (the system then drops them itself).
// false with errno set otherwise.
bool SetBits(int fd, mode_t mode);

// Writes all of `size` bytes; false with errno set on failure.
bool WriteAll(int fd, const char* data, size_t size);

// The ICU locale id for the user's settings of one category: the first
// non-empty of LC_ALL, the category's variable and LANG, without encoding
// and modifier; "C", "POSIX" and nothing give "en_US_POSIX".
std::string IcuLocaleId(const char* category_variable);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_UTIL_H_
