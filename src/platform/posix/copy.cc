// File copy on Linux: contents, user extended attributes, permission bits
// and last-write time, into a
// temporary file that replaces the target only once it is complete.
#include "platform/posix/copy.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interrupt.h"
#include "platform/posix/file_system_kind.h"
#include "platform/posix/metadata.h"
#include "platform/posix/util.h"
#include "platform/temporary_name.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

// Large pieces where nobody watches, small enough that a stop asked for
// between two is heeded within a second or so; smaller ones where a
// progress line wants to hear of them now and then.
constexpr size_t kChunk = size_t{64} << 20;
constexpr size_t kProgressChunk = size_t{8} << 20;
constexpr uint64_t kToTheEnd = UINT64_MAX;

int OpenSource(int dir, const char* name) {
  // O_NONBLOCK: a pipe put in the file's place must not hang the run (the
  // handle is then refused as not a regular file). O_NOATIME keeps the
  // source's access time too, where we are allowed to.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = RetryOnInterrupt([&] { return openat(dir, name, kFlags | O_NOATIME); });
  if (fd < 0 && errno == EPERM) fd = RetryOnInterrupt([&] { return openat(dir, name, kFlags); });
  return fd;
}

uint64_t RandomNumber() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) == sizeof value) return value;
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return TemporaryNumber(now ^ (static_cast<uint64_t>(getpid()) << 40));
}

// The program's mark on a temporary file while its copy is under way: an
// extended attribute that holds the file's own number. A name alone could
// be anyone's; a mark carried to another file (by a copy that keeps
// extended attributes) names a number that is not that file's.
constexpr char kTemporaryMark[] = "user.tidemirror.temporary";

std::string MarkFor(const struct stat& st) { return std::to_string(st.st_ino); }

// The file open as `fd`, as the call that made it left it: its device,
// number and bits from what the creation returned, where the file system
// keeps that (over a network no round trip asks for them again).
bool ExamineMade(int fd, struct stat* st) {
  struct statx made;
  constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK;
  constexpr unsigned kOwners = STATX_UID | STATX_GID;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, kMask | kOwners, &made) != 0 ||
      (made.stx_mask & kMask) != kMask) {
    return false;
  }
  *st = {};
  st->st_dev = makedev(made.stx_dev_major, made.stx_dev_minor);
  st->st_ino = made.stx_ino;
  st->st_mode = made.stx_mode;
  st->st_nlink = made.stx_nlink;
  // Owners not told are none that a source has.
  const bool owners = (made.stx_mask & kOwners) == kOwners;
  st->st_uid = owners ? made.stx_uid : static_cast<uid_t>(-1);
  st->st_gid = owners ? made.stx_gid : static_cast<gid_t>(-1);
  return true;
}

// The temporary file a copy is written to, as made.
struct Temporary {
  UniqueFd fd;
  std::string name;
  struct stat st{};  // as made (ExamineMade), where it could be examined; all 0 otherwise
  bool marked = false;  // bears the program's mark
};

// Makes the temporary file in `dir` that the copy is written to, with the
// permission bits `bits` it is to have (the process's umask and the
// directory's default ACL may take some away): never more open than the
// copy will be, and open to no one else than it will be, as long as the
// copy keeps the run's owner and group. Marks it as the program's own
// where the file system keeps extended attributes of the user namespace
// (where it keeps none, a leftover of a killed run cannot be told from a
// user's file, and stays).
bool CreateTemporary(int dir, mode_t bits, Temporary* out) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    out->name = Utf16ToBytes(MakeTemporaryName(RandomNumber()));
    out->fd.reset(RetryOnInterrupt(
        [&] { return openat(dir, out->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits); }));
    if (out->fd.valid()) {
      if (ExamineMade(out->fd.get(), &out->st)) {
        const std::string mark = MarkFor(out->st);
        out->marked = fsetxattr(out->fd.get(), kTemporaryMark, mark.data(), mark.size(), XATTR_CREATE) == 0;
      } else {
        out->st = {};
      }
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Whether the copy was made with the source's owner and group (as a run
// by root makes the copy of a file of root's): none is given it then.
bool MadeWithOwner(const Temporary& temporary, const struct stat& source) {
  return S_ISREG(temporary.st.st_mode) && temporary.st.st_uid == source.st_uid &&
         temporary.st.st_gid == source.st_gid;
}

// Gives the copy `bits` unless it was made with them.
bool SetBitsUnlessMade(const Temporary& temporary, mode_t bits) {
  if (S_ISREG(temporary.st.st_mode) && (temporary.st.st_mode & 07777) == bits) return true;
  return SetBits(temporary.fd.get(), bits);
}

// Whether the file open as `fd` bears the program's mark for itself.
bool BearsOwnMark(int fd, const struct stat& st) {
  const std::string expected = MarkFor(st);
  char value[32];
  const ssize_t n = fgetxattr(fd, kTemporaryMark, value, sizeof value);
  return S_ISREG(st.st_mode) && n == static_cast<ssize_t>(expected.size()) &&
         std::string_view(value, static_cast<size_t>(n)) == expected;
}

// Opens the file `name` in `dir` without following a link or waiting on a
// pipe, when it is a leftover temporary file of the program's.
UniqueFd OpenOwnTemporary(int dir, const char* name, struct stat* st) {
  UniqueFd fd(RetryOnInterrupt(
      [&] { return openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
  if (!fd.valid() || fstat(fd.get(), st) != 0 || !BearsOwnMark(fd.get(), *st)) return UniqueFd();
  return fd;
}

// Whether all of `in` has been read. Leaves errno as it was.
bool AtEnd(int in) {
  const int error = errno;
  struct stat st;
  const off_t at = lseek(in, 0, SEEK_CUR);
  const bool done = at >= 0 && fstat(in, &st) == 0 && at >= st.st_size;
  errno = error;
  return done;
}

// Copies file contents from the current position of one descriptor to the
// current position of the other, reporting the progress.
class ContentCopier {
 public:
  ContentCopier(int in, int out, uint64_t total, const CopyProgress* progress)
      : in_(in), out_(out), total_(total), progress_(progress) {}

  // Copies `length` bytes, or up to the end of the source however long it
  // has grown meanwhile.
  bool Copy(uint64_t length) {
    while (length > 0) {
      if (StopRequested()) {
        errno = EINTR;
        return false;
      }
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, progress_ ? kProgressChunk : kChunk));
      const ssize_t n = by_hand_ ? CopyByHand(piece) : copy_file_range(in_, nullptr, out_, nullptr, piece, 0);
      if (n > 0) {
        Advance(static_cast<uint64_t>(n));
        if (length != kToTheEnd) length -= static_cast<uint64_t>(n);
        continue;
      }
      if (n == 0) return true;  // the end of the source
      if (errno == EINTR) continue;
      // At the largest size the target may have, the call fails before it
      // looks for more to copy: done if there is none.
      if (errno == EFBIG && AtEnd(in_)) return true;
      // Not offered between these two files: copy by hand.
      if (!by_hand_ && done_ == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        by_hand_ = true;
        continue;
      }
      return false;
    }
    // A stop asked for during the last piece gives the copy up as one
    // asked for between two pieces does.
    if (StopRequested()) {
      errno = EINTR;
      return false;
    }
    return true;
  }

 private:
  ssize_t CopyByHand(size_t piece) {
    constexpr size_t kBufferSize = 256 * 1024;
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    const ssize_t n = read(in_, buffer_.get(), std::min(piece, kBufferSize));
    if (n > 0 && !WriteAll(out_, buffer_.get(), static_cast<size_t>(n))) return -1;
    return n;
  }

  void Advance(uint64_t n) {
    done_ += n;
    if (progress_ != nullptr) (*progress_)(done_, total_);
  }

  int in_, out_;
  uint64_t total_;
  const CopyProgress* progress_;
  uint64_t done_ = 0;
  bool by_hand_ = false;
  std::unique_ptr<char[]> buffer_;
};

// A file with holes keeps them: only its data is copied, and the target is
// given the source's length, so the copy takes no more room than the
// source.
bool CopySparse(int in, int out, ContentCopier& copier) {
  off_t position = 0;
  while (true) {
    const off_t data = lseek(in, position, SEEK_DATA);
    if (data < 0) {
      if (errno != ENXIO) return false;
      break;  // only a hole is left
    }
    const off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0 || lseek(in, data, SEEK_SET) < 0 || lseek(out, data, SEEK_SET) < 0) return false;
    if (!copier.Copy(static_cast<uint64_t>(hole - data))) return false;
    position = hole;
  }
  struct stat st;
  return fstat(in, &st) == 0 && ftruncate(out, st.st_size) == 0;
}

// The size the source had when it was opened is what is copied, with the
// time it had then: no call more to find its end (across a network, one
// more round trip), and a source that grows meanwhile is copied again by
// the next run, which finds it larger. One that tells no size (0) is read
// to its end.
bool CopyContents(int in, int out, const struct stat& st, const CopyProgress* progress) {
  ContentCopier copier(in, out, static_cast<uint64_t>(st.st_size), progress);
  const bool sparse = st.st_blocks * 512 < st.st_size;
  return sparse ? CopySparse(in, out, copier) : copier.Copy(st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : kToTheEnd);
}

// Whether a failure to set an extended attribute says that the
// destination cannot hold it: its file system keeps no attribute of that
// namespace, or none that large (ext4 keeps an attribute within one block,
// and says so as a lack of room, though the disk has plenty).
bool CannotHold(int out, int error, size_t size) {
  if (error == ENOTSUP || error == EOPNOTSUPP || error == E2BIG || error == ERANGE) return true;
  if (error != ENOSPC) return false;
  struct statfs fs;
  constexpr uint64_t kSpare = uint64_t{1} << 20;
  return fstatfs(out, &fs) == 0 &&
         static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize) > size + kSpare;
}

// Carries the source's extended attributes of the user namespace to the
// copy, through the two descriptors. Those of other namespaces (security,
// trusted, system: ACLs among them) belong to the system's policy and are
// not carried. One the destination cannot hold is left behind, and named
// in `left`: the copy stands without it. False on another failure, with
// errno set.
bool CopyUserXattrs(int in, int out, std::vector<Status>* left) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = flistxattr(in, nullptr, 0);
    if (size < 0) return errno == ENOTSUP || errno == EOPNOTSUPP;  // the source's file system keeps none
    if (size == 0) return true;
    names.resize(static_cast<size_t>(size));
    const ssize_t got = flistxattr(in, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;  // ERANGE: the list grew meanwhile
  }
  std::vector<char> value;
  for (size_t at = 0; at < names.size();) {
    const std::string_view name(names.data() + at);
    at += name.size() + 1;
    if (!name.starts_with("user.") || name == kTemporaryMark) continue;
    const ssize_t size = fgetxattr(in, name.data(), nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    value.resize(static_cast<size_t>(size));
    const ssize_t got = fgetxattr(in, name.data(), value.data(), value.size());
    if (got < 0) {
      if (errno == ENODATA) continue;
      return false;
    }
    if (fsetxattr(out, name.data(), value.data(), static_cast<size_t>(got), 0) != 0) {
      const int error = errno;
      if (!CannotHold(out, error, static_cast<size_t>(got))) return false;
      left->push_back(Status::Error(error, "fsetxattr", BytesToUtf16(name)));
    }
  }
  return true;
}

// The target as it is before the copy: missing, or a regular file that is
// neither the source itself nor the program's open log file. A directory is
// left to the rename to refuse; a pipe, device or link there is not the
// mirror's to replace.
Status CheckTarget(int dir, const std::string& name, const struct stat& source) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Status() : Status::Error(errno, "fstatat", BytesToUtf16(name));
  }
  if (S_ISDIR(st.st_mode)) return Status();
  if (!S_ISREG(st.st_mode)) return Status::Error(EEXIST, "fstatat", BytesToUtf16(name));
  if (st.st_dev == source.st_dev && st.st_ino == source.st_ino) return Status::Error(EINVAL, "fstatat", BytesToUtf16(name));
  if (IsHeldFile(st)) return Status::Error(EBUSY, "fstatat", BytesToUtf16(name));
  return Status();
}

// Whether the target must be looked at before the copy. The listing tells
// it already where it found nothing of the name, and where it gave the
// older copy's number: a regular file, which is the source itself or the
// log file only if its number is theirs.
bool TargetNeedsCheck(const CopyOptions& options) {
  if (options.target_absent) return false;
  return options.target_number == 0 || options.target_number == options.source_number ||
         IsHeldNumber(options.target_number);
}

// Some file systems in user space (fusefat) give a renamed file the time
// of the rename: the copy's time is set again where it did not stay. Only
// there: elsewhere the look would cost a call for each copy, across a
// network a round trip.
void KeepTimeAfterRename(int dir, const std::string& name, const struct stat& source, const Temporary& temporary) {
  if (S_ISREG(temporary.st.st_mode) && !KindOf(dir, temporary.st.st_dev).local_fuse) return;
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_mtim.tv_sec == source.st_mtim.tv_sec && st.st_mtim.tv_nsec == source.st_mtim.tv_nsec) return;
  const timespec times[2] = {source.st_atim, source.st_mtim};
  utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

bool IsOwnTemporary(int dir, const std::string& name) {
  struct stat st;
  return OpenOwnTemporary(dir, name.c_str(), &st).valid();
}

// The file is deleted only while its name still names the one found marked.
Status RemoveOwnTemporary(int dir, const std::string& name) {
  struct stat st, now;
  if (!OpenOwnTemporary(dir, name.c_str(), &st).valid() ||
      fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != st.st_ino ||
      now.st_dev != st.st_dev) {
    return Status::Error(EINVAL, "unlinkat", BytesToUtf16(name));
  }
  if (unlinkat(dir, name.c_str(), 0) != 0) return Status::Error(errno, "unlinkat", BytesToUtf16(name));
  return Status();
}

CopyResult CopyFileAt(int source_dir, const std::string& source_name, int target_dir, const std::string& target_name,
                      const CopyOptions& options) {
  CopyResult result;
  UniqueFd in(OpenSource(source_dir, source_name.c_str()));
  struct stat st;
  if (!in.valid() || fstat(in.get(), &st) != 0) {
    result.copy = Status::Error(errno, "openat", BytesToUtf16(source_name));
    return result;
  }
  // Listed as a file, and now something else: nothing is read from it.
  if (!S_ISREG(st.st_mode)) {
    result.copy = Status::Found(Finding::kChanged, "openat", BytesToUtf16(source_name));
    return result;
  }
  if (TargetNeedsCheck(options)) {
    if (Status status = CheckTarget(target_dir, target_name, st); !status.ok()) {
      result.copy = status;
      return result;
    }
  }
  // Permission bits only: no set-user-ID and the like.
  const mode_t bits = options.reset_attributes ? 0666 & ~ProcessUmask() : st.st_mode & 0777;
  Temporary temporary;
  if (!CreateTemporary(target_dir, bits, &temporary)) {
    result.copy = Status::Error(errno, "openat", BytesToUtf16(target_name));
    return result;
  }
  const int out = temporary.fd.get();
  // Contents, permission bits and times are all set through the open
  // descriptor; only a complete copy takes the target's name.
  const char* failed_op = nullptr;
  if (!CopyContents(in.get(), out, st, options.progress)) {
    failed_op = "copy";
  } else if (!CopyUserXattrs(in.get(), out, &result.left_behind)) {
    failed_op = "fsetxattr";
  } else if (!MadeWithOwner(temporary, st) && !SetOwner(out, {0, st.st_uid, st.st_gid})) {
    failed_op = "fchown";
  } else {
    if (!SetBitsUnlessMade(temporary, bits)) {
      // The source's bits are the copy's own; normal ones are a request
      // whose failure leaves the copy standing.
      if (!options.reset_attributes) failed_op = "fchmod";
      else result.attributes = Status::Error(errno, "fchmod", BytesToUtf16(target_name));
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (failed_op == nullptr && futimens(out, times) != 0) failed_op = "futimens";
  }
  // Complete from here on: no longer a leftover to clear should the run
  // end before the rename.
  if (failed_op == nullptr && temporary.marked) (void)fremovexattr(out, kTemporaryMark);
  if (failed_op == nullptr && !temporary.fd.Close()) failed_op = "close";
  if (failed_op == nullptr && renameat(target_dir, temporary.name.c_str(), target_dir, target_name.c_str()) != 0) {
    failed_op = "renameat";
  }
  if (failed_op == nullptr) KeepTimeAfterRename(target_dir, target_name, st, temporary);
  if (failed_op != nullptr) {
    const int error = errno;
    unlinkat(target_dir, temporary.name.c_str(), 0);
    result.copy = Status::Error(error, failed_op, BytesToUtf16(target_name));
    if (StopRequested()) result.copy = Status::Found(Finding::kInterrupted, failed_op, BytesToUtf16(target_name));
    result.attributes = Status();
    result.left_behind.clear();
  }
  return result;
}

}  // namespace tidemirror::platform
