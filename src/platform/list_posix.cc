#include "platform/list_posix.h"

#include <dirent.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/mounts_posix.h"
#include "platform/posix_util.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

constexpr unsigned kExamined = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_MNT_ID;
constexpr size_t kBufferSize = 64 * 1024;

// Also for a listed entry's type, as DTTOIF() gives its mode (of type
// alone; 0 where the type is unknown).
uint32_t AttributesFromMode(mode_t mode) {
  if (S_ISDIR(mode)) return kAttrDirectory;
  if (S_ISLNK(mode)) return kAttrReparsePoint;
  if (S_ISREG(mode)) return kAttrNormal;
  return kAttrDevice;
}

// What examining one entry found.
struct Examined {
  int error = 0;  // the examination failed; ENOENT: gone since it was read
  uint32_t attributes = 0;
  uint64_t number = 0;
  FileData data;
};

// Files and directories are examined: the size and time of a file, and for
// both whether they lie on another mount. Links and devices need nothing
// more: they are passed over.
Examined ExamineEntry(int fd, const char* name, unsigned char type, const MountPlace& place) {
  Examined x;
  x.attributes = AttributesFromMode(DTTOIF(type));
  if (type == DT_REG || type == DT_DIR || type == DT_UNKNOWN) {
    Examination e;
    if (Examine(fd, name, &e) != 0) {
      x.error = errno;
      return x;
    }
    const struct statx& st = e.st;
    x.attributes = AttributesFromMode(st.stx_mode);
    if ((S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode)) && place.Elsewhere(e)) {
      x.attributes = kAttrReparsePoint;  // passed over like a link
    }
    x.number = st.stx_ino;
    x.data.size = st.stx_size;
    x.data.last_write = ToFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  }
  if (name[0] == '.') x.attributes |= kAttrHidden;
  return x;
}

// The entries of one read of the directory: names, their types, and once
// examined what was found.
struct Batch {
  std::vector<char> names;  // each name followed by a NUL
  std::vector<std::pair<uint32_t, unsigned char>> items;  // name offset, d_type
  std::vector<Examined> examined;
  bool done = false;
};

// Reads the next batch; false at the end, with `error` set on failure.
bool ReadBatch(int fd, char* buffer, Batch* batch, int* error) {
  const ssize_t n = RetryOnInterrupt([&] { return getdents64(fd, buffer, kBufferSize); });
  if (n <= 0) {
    if (n < 0) *error = errno;
    return false;
  }
  batch->names.clear();
  batch->items.clear();
  for (size_t offset = 0; offset < static_cast<size_t>(n);) {
    const auto* record = reinterpret_cast<const dirent64*>(buffer + offset);
    offset += record->d_reclen;
    if (IsDotOrDotDot(record->d_name)) continue;
    batch->items.emplace_back(static_cast<uint32_t>(batch->names.size()), record->d_type);
    const size_t length = std::char_traits<char>::length(record->d_name);
    batch->names.insert(batch->names.end(), record->d_name, record->d_name + length + 1);
  }
  return true;
}

void ExamineBatch(int fd, const MountPlace& place, Batch* batch) {
  batch->examined.resize(batch->items.size());
  for (size_t i = 0; i < batch->items.size(); ++i) {
    const auto [offset, type] = batch->items[i];
    batch->examined[i] = ExamineEntry(fd, batch->names.data() + offset, type, place);
  }
}

// Passes the examined entries of `batch` on. A failed examination of an
// entry that is still there fails the listing: a listing without it must
// not be used.
Status Deliver(const Batch& batch, std::u16string* name, const std::function<void(const ListedEntry&)>& each) {
  for (size_t i = 0; i < batch.items.size(); ++i) {
    const Examined& x = batch.examined[i];
    name->clear();
    AppendBytesAsUtf16(batch.names.data() + batch.items[i].first, name);
    if (x.error == ENOENT) continue;  // gone since it was read
    if (x.error != 0) return Status::Error(x.error, "statx", *name);
    ListedEntry entry;
    entry.name = *name;
    entry.attributes = x.attributes;
    entry.number = x.number;
    entry.data = x.data;
    each(entry);
  }
  return Status();
}

// The batches being examined by helpers. However the listing ends, each
// is finished before it goes: a helper must not outlive its batch.
struct Examining {
  std::unique_ptr<Batch> batch;
  std::function<void()> finish;
};
struct UnderWay : std::deque<Examining> {
  ~UnderWay() {
    for (Examining& e : *this) {
      try {
        e.finish();
      } catch (...) {
        // The listing has already failed; what it failed with stands.
      }
    }
  }
};

}  // namespace

dev_t Examination::dev() const { return makedev(st.stx_dev_major, st.stx_dev_minor); }

int Examine(int dir_fd, const char* name, Examination* out) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == 0 ? AT_EMPTY_PATH : 0);
  return RetryOnInterrupt([&] { return statx(dir_fd, name, flags, kExamined, &out->st); });
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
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
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::u16string name;
  Batch batch;
  int error = 0;
  // A directory that one read takes in whole is examined here; the batches
  // of a larger one, with helpers at hand, are examined on them while the
  // reading goes on, and passed on in the order they were read. A few are
  // under way at a time.
  if (!ReadBatch(fd, buffer.get(), &batch, &error)) return error ? Status::Error(error, "getdents64") : Status();
  ExamineBatch(fd, place, &batch);
  if (Status status = Deliver(batch, &name, each); !status.ok()) return status;
  bool more = ReadBatch(fd, buffer.get(), &batch, &error);
  if (more && helpers != nullptr) {
    constexpr size_t kUnderWay = 4;
    UnderWay under_way;
    while (more || !under_way.empty()) {
      if (more && under_way.size() < kUnderWay) {
        auto next = std::make_unique<Batch>(std::move(batch));
        Batch* examined = next.get();
        under_way.push_back({std::move(next), helpers->Start([fd, &place, examined] { ExamineBatch(fd, place, examined); })});
        more = ReadBatch(fd, buffer.get(), &batch, &error);
        continue;
      }
      under_way.front().finish();
      const std::unique_ptr<Batch> examined = std::move(under_way.front().batch);
      under_way.pop_front();
      if (Status status = Deliver(*examined, &name, each); !status.ok()) return status;
    }
  }
  for (; more; more = ReadBatch(fd, buffer.get(), &batch, &error)) {
    ExamineBatch(fd, place, &batch);
    if (Status status = Deliver(batch, &name, each); !status.ok()) return status;
  }
  if (error != 0) return Status::Error(error, "getdents64");
  return Status();
}

}  // namespace tidemirror::platform
