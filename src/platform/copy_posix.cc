// File copy on Linux: contents, permission bits and last-write time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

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
    // Not offered between these two files: copy by hand.
    if (first && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      return CopyWithReadWrite(in, out);
    }
    return false;
  }
}

}  // namespace

// The target is written in place and gets the source's last-write time only
// once all of its contents are there. A copy that breaks off leaves a file
// shorter than the source and stamped with the current time, so the next
// run never takes it as up to date; a copy that fails is removed.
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
  FileDescriptor out(RetryOnInterrupt(
      [&] { return open(target_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode); }));
  if (out.get() < 0) return Status::Error(errno, "open", to);

  const char* failed_op = nullptr;
  if (!CopyContents(in.get(), out.get())) {
    failed_op = "copy";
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
