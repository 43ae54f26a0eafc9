// File copy on Linux: contents, permission bits and last-write time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/fs.h"
#include "platform/posix_util.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

// Closes a descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over; it is no longer closed here.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the outcome (a delayed write error shows here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

int OpenSource(const std::string& path) {
  // O_NOATIME keeps the source's access time too, where we are allowed to.
  int fd = RetryOnInterrupt([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOATIME); });
  if (fd < 0 && errno == EPERM) {
    fd = RetryOnInterrupt([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
  }
  return fd;
}

bool CopyWithReadWrite(int in, int out) {
  constexpr size_t kBufferSize = 256 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  while (true) {
    const ssize_t n = read(in, buffer.get(), kBufferSize);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(out, buffer.get(), static_cast<size_t>(n))) return false;
  }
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

// Copies up to the end of `in`, however long it has grown meanwhile.
bool CopyContents(int in, int out) {
  constexpr size_t kChunk = size_t{1} << 30;
  bool first = true;
  while (true) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n > 0) {
      first = false;
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    // At the largest size the target may have, the call fails before it
    // looks for more to copy: done if there is none.
    if (errno == EFBIG && AtEnd(in)) return true;
    // Not offered between these two files: copy by hand.
    if (first && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      return CopyWithReadWrite(in, out);
    }
    return false;
  }
}

// Opens the copy's target for writing from its start; `existing` tells
// whether a file was there already (its contents are then still in it). Only
// a regular file is written: a pipe or device there (the listing passes them
// over) is neither waited on nor written into. A file that shares its
// contents with other names through hard links (an older generation of the
// backup, or even a source file) is replaced by a file of its own instead of
// being rewritten. O_NONBLOCK keeps the open from waiting on a pipe; on the
// regular file that is all that gets written it has no effect.
int OpenTarget(const std::string& path, mode_t mode, bool* existing) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  *existing = false;
  // Most targets are new: made here, nothing else can be in their way.
  const int created = RetryOnInterrupt([&] { return open(path.c_str(), kFlags | O_EXCL, mode); });
  if (created >= 0 || errno != EEXIST) return created;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    errno = EEXIST;
    return -1;
  }
  FileDescriptor fd(RetryOnInterrupt([&] { return open(path.c_str(), kFlags, mode); }));
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EEXIST;  // swapped in since the test above
    return -1;
  }
  if (IsHeldFile(st)) {
    errno = EBUSY;  // the log file: never overwritten
    return -1;
  }
  if (st.st_nlink > 1) {
    fd.Close();
    if (unlink(path.c_str()) != 0) return -1;
    return RetryOnInterrupt([&] { return open(path.c_str(), kFlags | O_EXCL, mode); });
  }
  *existing = true;
  return fd.Release();
}

// Gives an older copy that is about to be written over a size other than
// the source's: one byte more, or nothing where the file system allows no
// such size (a source at the largest size it takes).
bool MarkUnfinished(int fd, off_t source_size) {
  if (ftruncate(fd, source_size + 1) == 0) return true;
  return errno == EFBIG && ftruncate(fd, 0) == 0;
}

// Ends the file where the copy's writing ended.
bool CutAtOffset(int fd) {
  const off_t end = lseek(fd, 0, SEEK_CUR);
  return end >= 0 && ftruncate(fd, end) == 0;
}

}  // namespace

// The target is written in place and gets the source's last-write time only
// once all of its contents are there. A copy that breaks off leaves a file
// stamped with the current time whose size is not the source's, so the next
// run never takes it as up to date: a new file is shorter than the source,
// and an existing one is first set one byte longer than the source and cut
// to its length at the end. Writing over the old contents instead of
// emptying the file first lets the file system reuse its blocks rather than
// free them and allocate them again, which costs more than the copy itself
// for most files. A copy that fails is removed.
Status CopyFileOver(const std::u16string& from, const std::u16string& to) {
  const std::string source_path = Utf16ToBytes(from);
  const std::string target_path = Utf16ToBytes(to);
  FileDescriptor in(OpenSource(source_path));
  if (in.get() < 0) return Status::Error(errno, "open", from);
  struct stat st;
  if (fstat(in.get(), &st) != 0) return Status::Error(errno, "fstat", from);
  const mode_t mode = st.st_mode & 0777;
  // Created with the source's own permissions, so the contents are never
  // more exposed than they were at the source.
  bool existing = false;
  FileDescriptor out(OpenTarget(target_path, mode, &existing));
  if (out.get() < 0) return Status::Error(errno, "open", to);

  const char* failed_op = nullptr;
  if (existing && !MarkUnfinished(out.get(), st.st_size)) {
    failed_op = "ftruncate";
  } else if (!CopyContents(in.get(), out.get())) {
    failed_op = "copy";
  } else if (existing && !CutAtOffset(out.get())) {
    failed_op = "ftruncate";
  } else if (fchmod(out.get(), mode) != 0) {
    failed_op = "fchmod";
  } else {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out.get(), times) != 0) failed_op = "futimens";
  }
  if (failed_op == nullptr && !out.Close()) failed_op = "close";
  if (failed_op != nullptr) {
    const int error = errno;
    unlink(target_path.c_str());
    return Status::Error(error, failed_op, to);
  }
  return Status();
}

}  // namespace tidemirror::platform
