#include "platform/posix/metadata.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/traits.h"
#include "platform/posix/util.h"
#include "platform/temporary_name.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452  // the same number on every architecture
#endif

// What a file system says when it keeps no owners or bits as asked.
bool NotHeld(int error) {
  return error == EPERM || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// The entry `name` itself, never what a link names, opened without access
// to its contents (a file of no permission bits opens too), when it is the
// one listed with `number` (0: any).
Status OpenEntryItself(int dir, const std::string& name, uint64_t number, UniqueFd* fd, struct stat* st) {
  fd->reset(RetryOnInterrupt([&] { return openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
  if (!fd->valid() || fstat(fd->get(), st) != 0) return Status::Error(errno, "openat", BytesToUtf16(name));
  if (number != 0 && st->st_ino != number) return Status::Found(Finding::kChanged, "openat", BytesToUtf16(name));
  return Status();
}

// A descriptor opened without access to the contents takes no fchmod:
// the call that takes one (Linux 6.6), or the descriptor's own name in
// /proc, which names that very entry.
int ChangeBits(int fd, mode_t mode) {
  if (syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL) return -1;
  return chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode);
}

// Whether `name` is now the entry listed with `number`.
bool IsListed(int dir, const std::string& name, uint64_t number) {
  struct stat st;
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (number == 0 || st.st_ino == number);
}

std::string TemporaryLinkName() {
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    random = TemporaryNumber(static_cast<uint64_t>(getpid()));
  }
  return Utf16ToBytes(MakeTemporaryName(random));
}

}  // namespace

uint32_t KeptBits(mode_t mode) { return S_ISDIR(mode) ? mode & kDirectoryBits : mode & 0777; }

bool SetOwner(int fd, const Access& access) {
  if (!MayChangeOwners()) return true;
  if (fchownat(fd, "", access.owner, access.group, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0) return true;
  return NotHeld(errno);
}

// A file system that has no rename that refuses to replace (some in user
// space) gets a plain one, once a look has found the new name free.
Status RenameAt(const NativeDirectory& dir, const std::string& name, uint64_t number, const std::string& new_name) {
  if (!IsListed(dir.fd, name, number)) return Status::Found(Finding::kChanged, "renameat", BytesToUtf16(name));
  if (renameat2(dir.fd, name.c_str(), dir.fd, new_name.c_str(), RENAME_NOREPLACE) == 0) return Status();
  if (errno != EINVAL && errno != ENOSYS) return Status::Error(errno, "renameat2", BytesToUtf16(name));
  struct stat st;
  if (fstatat(dir.fd, new_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    return Status::Error(EEXIST, "renameat", BytesToUtf16(new_name));
  }
  if (renameat(dir.fd, name.c_str(), dir.fd, new_name.c_str()) != 0) {
    return Status::Error(errno, "renameat", BytesToUtf16(name));
  }
  return Status();
}

// Through a descriptor of the entry itself: an entry put in its place
// meanwhile is never changed, and a link is changed as itself (its owner;
// a link has no bits of its own). What a file system did not take (FAT,
// NTFS through FUSE) it is not asked again.
Status SetAccessAt(const NativeDirectory& dir, const std::string& name, uint64_t number, const Access& access,
                   bool bits, bool owner, bool* changed) {
  *changed = false;
  UniqueFd fd;
  struct stat before;
  if (Status status = OpenEntryItself(dir.fd, name, number, &fd, &before); !status.ok()) return status;
  const bool link = S_ISLNK(before.st_mode);
  owner = owner && MayChangeOwners() && (before.st_uid != access.owner || before.st_gid != access.group);
  bits = bits && !link && KeptBits(before.st_mode) != access.mode;
  if (owner && fchownat(fd.get(), "", access.owner, access.group, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    if (!NotHeld(errno)) return Status::Error(errno, "fchownat", BytesToUtf16(name));
    NoteOwnersNotHeld(dir.id.volume);
    owner = false;
  }
  // The owner's change may have cleared bits: they are set after it.
  if (bits && ChangeBits(fd.get(), static_cast<mode_t>(access.mode)) != 0) {
    const int error = errno;
    // Refused to one who does not own the entry: a failure. Refused to its
    // owner (or root): the file system holds no such bits.
    if (!NotHeld(error) || (error == EPERM && geteuid() != 0 && before.st_uid != geteuid())) {
      return Status::Error(error, "fchmod", BytesToUtf16(name));
    }
    NoteBitsNotHeld(dir.id.volume);
    bits = false;
  }
  struct stat after;
  if (fstat(fd.get(), &after) != 0) return Status::Error(errno, "fstat", BytesToUtf16(name));
  const bool bits_took = bits && KeptBits(after.st_mode) == access.mode;
  const bool owner_took = owner && after.st_uid == access.owner && after.st_gid == access.group;
  if (bits && !bits_took) NoteBitsNotHeld(dir.id.volume);
  if (owner && !owner_took) NoteOwnersNotHeld(dir.id.volume);
  *changed = bits_took || owner_took;
  return Status();
}

Status ReadLinkAt(const NativeDirectory& dir, const std::string& name, uint64_t number, LinkTarget* out) {
  struct stat st;
  if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Status::Error(errno, "readlinkat", BytesToUtf16(name));
  }
  if (!S_ISLNK(st.st_mode) || (number != 0 && st.st_ino != number)) {
    return Status::Found(Finding::kChanged, "readlinkat", BytesToUtf16(name));
  }
  std::vector<char> buffer(static_cast<size_t>(st.st_size) + 1);
  while (true) {
    const ssize_t n = readlinkat(dir.fd, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return Status::Error(errno, "readlinkat", BytesToUtf16(name));
    if (static_cast<size_t>(n) < buffer.size()) {
      out->kind = LinkTarget::kFileLink;
      out->text = BytesToUtf16(std::string_view(buffer.data(), static_cast<size_t>(n)));
      return Status();
    }
    buffer.resize(buffer.size() * 2);  // it grew since it was examined
  }
}

// A new link is made in its place at once, which nothing there can be
// replaced by; one that replaces another is made under a temporary name
// first and renamed over it, so the name is never without a link.
Status MakeLinkAt(const NativeDirectory& dir, const std::string& name, const LinkTarget& target, const Access* owner,
                  uint64_t replaced) {
  const std::string text = Utf16ToBytes(target.text);
  if (text.empty() || text.find('\0') != std::string::npos) {
    return Status::Error(EINVAL, "symlinkat", BytesToUtf16(name));
  }
  const std::string made = replaced == 0 ? name : TemporaryLinkName();
  if (symlinkat(text.c_str(), dir.fd, made.c_str()) != 0) return Status::Error(errno, "symlinkat", BytesToUtf16(name));
  if (owner != nullptr && MayChangeOwners() &&
      fchownat(dir.fd, made.c_str(), owner->owner, owner->group, AT_SYMLINK_NOFOLLOW) != 0 && !NotHeld(errno)) {
    const int error = errno;
    unlinkat(dir.fd, made.c_str(), 0);
    return Status::Error(error, "fchownat", BytesToUtf16(name));
  }
  if (replaced == 0) return Status();
  struct stat st;
  if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode) || st.st_ino != replaced) {
    unlinkat(dir.fd, made.c_str(), 0);
    return Status::Found(Finding::kChanged, "renameat", BytesToUtf16(name));
  }
  if (renameat(dir.fd, made.c_str(), dir.fd, name.c_str()) != 0) {
    const int error = errno;
    unlinkat(dir.fd, made.c_str(), 0);
    return Status::Error(error, "renameat", BytesToUtf16(name));
  }
  return Status();
}

}  // namespace tidemirror::platform
