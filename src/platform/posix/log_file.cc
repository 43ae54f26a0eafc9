/*
 * Keeps one descriptor in handle_, negative while none is open: Open stores it only on success,
 * Write needs it open, and Close resets it, so closing twice does nothing.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log_file.h"
#include "platform/posix/util.h"
#include "platform/text.h"

namespace tidemirror::platform {

Status LogFileHandle::Open(const std::u16string& name, bool append) {
  Close();
  const std::string path = Utf16ToBytes(name);
  // O_NONBLOCK only for the open itself: a FIFO without a reader must fail
  // rather than hang the run.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? 0 : O_TRUNC);
  const int fd = RetryOnInterrupt([&] { return open(path.c_str(), flags, 0666); });
  if (fd < 0) return Status::Error(errno, "open", name);
  // Blocking again, so that a write to a full pipe waits instead of failing with EAGAIN.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // One seek, not O_APPEND: a FIFO cannot seek and fails here with ESPIPE.
  if (append && lseek(fd, 0, SEEK_END) < 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    close(fd);
    return Status::Error(error, "lseek", name);
  }
  handle_ = fd;
  HoldFile(fd);
  return Status();
}

Status LogFileHandle::Write(std::string_view bytes) {
  if (!WriteAll(static_cast<int>(handle_), bytes.data(), bytes.size())) return Status::Error(errno, "write");
  return Status();
}

void LogFileHandle::Close() {
  if (handle_ < 0) return;
  // Before close, after which the number may name another file.
  ReleaseFile(static_cast<int>(handle_));
  close(static_cast<int>(handle_));
  handle_ = -1;
}

bool LogFileHandle::is_open() const { return handle_ >= 0; }

}  // namespace tidemirror::platform
