#include "platform/posix/list.h"

#include <dirent.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/batched_listing.h"
#include "platform/posix/metadata.h"
#include "platform/posix/mounts.h"
#include "platform/posix/util.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

constexpr unsigned kExamined =
    STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_MNT_ID;
constexpr size_t kBufferSize = 64 * 1024;

// Also for a listed entry's type, as DTTOIF() gives its mode (of type
// alone; 0 where the type is unknown).
uint32_t AttributesFromMode(mode_t mode) {
  if (S_ISDIR(mode)) return kAttrDirectory;
  if (S_ISLNK(mode)) return kAttrReparsePoint;
  if (S_ISREG(mode)) return kAttrNormal;
  return kAttrDevice;
}

// Files, directories and links are examined: the size and time of a
// file, for all three their bits and owners, and for the first two whether
// they lie on another mount. Devices need nothing more: they are passed
// over.
void ExamineEntry(int fd, const char* name, unsigned char type, const MountPlace& place, Examined* x) {
  x->attributes = AttributesFromMode(DTTOIF(type));
  if (type == DT_REG || type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN) {
    Examination e;
    if (Examine(fd, name, &e) != 0) {
      x->gone = errno == ENOENT;  // gone since it was read
      x->error = static_cast<uint32_t>(errno);
      return;
    }
    const struct statx& st = e.st;
    x->attributes = AttributesFromMode(st.stx_mode);
    if ((S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode)) && place.Elsewhere(e)) {
      x->attributes = kAttrReparsePoint;  // passed over like a link
    }
    x->link = S_ISLNK(st.stx_mode);
    x->number = st.stx_ino;
    x->data.size = st.stx_size;
    x->data.last_write = ToFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    x->access = {KeptBits(st.stx_mode), st.stx_uid, st.stx_gid};
  }
  if (name[0] == '.') x->attributes |= kAttrHidden;
}

// The directory open as `fd`, read by getdents64 a buffer at a time.
class PosixBatches final : public BatchedDirectory {
 public:
  PosixBatches(int fd, const MountPlace& place)
      : fd_(fd), place_(place), buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

  bool ReadBatch(EntryBatch* batch, Status* failure) override {
    const ssize_t n = RetryOnInterrupt([&] { return getdents64(fd_, buffer_.get(), kBufferSize); });
    if (n <= 0) {
      if (n < 0) *failure = Status::Error(errno, "getdents64");
      return false;
    }
    batch->Clear();
    for (size_t offset = 0; offset < static_cast<size_t>(n);) {
      const auto* record = reinterpret_cast<const dirent64*>(buffer_.get() + offset);
      offset += record->d_reclen;
      if (!IsDotOrDotDot(record->d_name)) batch->AddName(record->d_name, record->d_type);
    }
    return true;
  }

  void ExamineBatch(EntryBatch* batch) const override {
    batch->examined.assign(batch->items.size(), Examined());
    for (size_t i = 0; i < batch->items.size(); ++i) {
      ExamineEntry(fd_, batch->Name(i), batch->items[i].second, place_, &batch->examined[i]);
    }
  }

  const char* examine_op() const override { return "statx"; }

 private:
  const int fd_;
  const MountPlace& place_;
  const std::unique_ptr<char[]> buffer_;
};

}  // namespace

dev_t Examination::dev() const { return makedev(st.stx_dev_major, st.stx_dev_minor); }

int Examine(int dir_fd, const char* name, Examination* out) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == 0 ? AT_EMPTY_PATH : 0);
  return RetryOnInterrupt([&] { return statx(dir_fd, name, flags, kExamined, &out->st); });
}

Status OpenExamined(int dir_fd, const char* name, int flags, UniqueFd* fd, Examination* e) {
  fd->reset(RetryOnInterrupt([&] { return openat(dir_fd, name, flags); }));
  if (!fd->valid()) return Status::Error(errno, "openat", BytesToUtf16(name));
  if (Examine(fd->get(), "", e) != 0) return Status::Error(errno, "statx", BytesToUtf16(name));
  return Status();
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

bool IsEmptyDirectory(int fd) {
  alignas(dirent64) char buffer[1024];
  while (true) {
    const ssize_t n = RetryOnInterrupt([&] { return getdents64(fd, buffer, sizeof buffer); });
    if (n <= 0) return n == 0;
    for (ssize_t offset = 0; offset < n;) {
      const auto* record = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += record->d_reclen;
      if (!IsDotOrDotDot(record->d_name)) return false;
    }
  }
}

// A mount's root says what it is itself, which still holds where a layer
// between (an emulator's system calls) passes no mount id on; the mount id
// tells the rest. The device does not: overlayfs files and btrfs
// subvolumes have devices of their own on one mount.
bool MountPlace::Elsewhere(const Examination& e) const {
  if (e.knows_mount_root() && e.is_mount_root()) return true;
  if (has_mount_id && e.has_mount_id()) return e.st.stx_mnt_id != mount_id;
  if (e.knows_mount_root()) return false;
  const std::pair<uint64_t, uint64_t> id{e.dev(), e.st.stx_ino};
  const auto& roots = MountRootIds();
  return std::find(roots.begin(), roots.end(), id) != roots.end();
}

Status ListEntries(int fd, const MountPlace& place, ListHelpers* helpers,
                   const std::function<void(const ListedEntry&)>& each) {
  PosixBatches batches(fd, place);
  return ListInBatches(batches, helpers, each);
}

}  // namespace tidemirror::platform
