/*
 * Wraps descriptor calls and converts times and locale settings for the POSIX code. Held files sit
 * in one process-wide list of device and inode pairs, so a file is recognised under whatever name
 * or hard link it is met. HoldFile and ReleaseFile change that list through an open descriptor,
 * and the IsHeld functions search it.
 */
#include "platform/posix/util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>

namespace tidemirror::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

bool UniqueFd::Close() {
  // Ownership is given up before closing, so the destructor cannot close the same number again,
  // even when close fails.
  const int fd = release();
  return fd < 0 || close(fd) == 0;
}

uint64_t ToFileTime(int64_t seconds, uint32_t nanoseconds) {
  // Seconds between 1601-01-01 and 1970-01-01.
  constexpr int64_t kEpochDifference = 11644473600;
  const int64_t since_1601 = seconds + kEpochDifference;
  if (since_1601 < 0) return 0;
  // One second is 10,000,000 intervals; 0 s and 250 ns give 116444736000000000 + 2, the odd 50 ns
  // being cut off.
  return static_cast<uint64_t>(since_1601) * 10000000u + nanoseconds / 100u;
}

mode_t ProcessUmask() {
  static const mode_t mask = [] {
    // umask can be read only by setting it, so the old mask goes straight back; the static limits
    // this to the first call.
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

namespace {

std::vector<std::pair<dev_t, ino_t>>& HeldFiles() {
  static std::vector<std::pair<dev_t, ino_t>> held;
  return held;
}

}  // namespace

void HoldFile(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0) HeldFiles().emplace_back(st.st_dev, st.st_ino);
}

void ReleaseFile(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  // Erases every equal pair: a file held twice is free after one release.
  std::erase(HeldFiles(), std::make_pair(st.st_dev, st.st_ino));
}

bool IsHeldFile(const struct stat& st) {
  for (const auto& [dev, ino] : HeldFiles()) {
    if (st.st_dev == dev && st.st_ino == ino) return true;
  }
  return false;
}

bool IsHeldNumber(uint64_t ino) {
  for (const auto& held : HeldFiles()) {
    if (held.second == ino) return true;
  }
  return false;
}

bool IsHeldFile(int dir_fd, const char* name) {
  if (HeldFiles().empty()) return false;
  struct stat st;
  // A symbolic link is judged as itself, not by its target.
  return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsHeldFile(st);
}

namespace {

// Whether a failure to set permission bits on `fd` says that its file
// system cannot hold them: no such call there, or (FAT, exFAT, NTFS and
// file systems in user space, which hold no POSIX bits or only some) a
// refusal of bits it cannot express.
bool CannotHoldBits(int fd, int error) {
  if (error == ENOSYS || error == EOPNOTSUPP) return true;
  constexpr unsigned long kMsdos = 0x4d44, kExfat = 0x2011bab0, kNtfs = 0x5346544e, kFuse = 0x65735546;
  struct statfs fs;
  if (error != EPERM || fstatfs(fd, &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type == kMsdos || type == kExfat || type == kNtfs || type == kFuse;
}

}  // namespace

bool SetBits(int fd, mode_t mode) {
  if (fchmod(fd, mode) == 0) return true;
  // Saved because fstatfs may overwrite errno.
  const int error = errno;
  if (CannotHoldBits(fd, error)) return true;
  errno = error;
  return false;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part, so the rest goes next round.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string IcuLocaleId(const char* category_variable) {
  std::string value;
  for (const char* name : {"LC_ALL", category_variable, "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != 0) {
      value = v;
      break;
    }
  }
  // "de_DE.UTF-8@euro" becomes "de_DE".
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return "en_US_POSIX";
  return value;
}

}  // namespace tidemirror::platform
