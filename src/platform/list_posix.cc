#include "platform/list_posix.h"

#include <dirent.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Examines the batches of a large directory on helper threads while the
// listing thread goes on reading; the listing thread passes them on in
// the order they were read. At most a few batches are under way at once.
class Examiners {
 public:
  Examiners(int fd, const MountPlace& place, size_t helpers) : fd_(fd), place_(place) {
    for (size_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~Examiners() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  bool Full() {
    const std::lock_guard lock(mutex_);
    return batches_.size() >= 2 * threads_.size() + 2;
  }
  bool Empty() {
    const std::lock_guard lock(mutex_);
    return batches_.empty();
  }
  void Add(Batch batch) {
    {
      const std::lock_guard lock(mutex_);
      batches_.push_back(std::make_unique<Batch>(std::move(batch)));
    }
    changed_.notify_all();
  }
  // The oldest batch, once examined.
  std::unique_ptr<Batch> TakeOldest() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return batches_.front()->done; });
    std::unique_ptr<Batch> batch = std::move(batches_.front());
    batches_.pop_front();
    --claimed_;
    return batch;
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stopping_ || claimed_ < batches_.size(); });
      if (stopping_) return;
      Batch* batch = batches_[claimed_++].get();
      lock.unlock();
      ExamineBatch(fd_, place_, batch);
      lock.lock();
      batch->done = true;
      changed_.notify_all();
    }
  }

  const int fd_;
  const MountPlace place_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> batches_;
  size_t claimed_ = 0;  // the first batches_ that a helper has taken
  bool stopping_ = false;
  std::vector<std::thread> threads_;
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

// The device tells most mounts apart, the mount id a bind mount of the same
// file system. A mount's root also says what it is itself, which still
// holds where a layer between (an emulator's system calls) passes no mount
// id on.
bool MountPlace::Elsewhere(const Examination& e) const {
  return e.dev() != dev || e.is_mount_root() ||
         (has_mount_id && e.has_mount_id() && e.st.stx_mnt_id != mount_id);
}

Status ListEntries(int fd, const MountPlace& place, size_t helpers,
                   const std::function<void(const ListedEntry&)>& each) {
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::u16string name;
  Batch batch;
  int error = 0;
  // A directory that one read takes in whole is examined here; a larger
  // one, with helpers at hand, on them: the threads are made only then.
  if (!ReadBatch(fd, buffer.get(), &batch, &error)) return error ? Status::Error(error, "getdents64") : Status();
  ExamineBatch(fd, place, &batch);
  if (Status status = Deliver(batch, &name, each); !status.ok()) return status;
  bool more = ReadBatch(fd, buffer.get(), &batch, &error);
  if (more && helpers > 0) {
    Examiners examiners(fd, place, helpers);
    while (more || !examiners.Empty()) {
      if (more && !examiners.Full()) {
        examiners.Add(std::move(batch));
        more = ReadBatch(fd, buffer.get(), &batch, &error);
        continue;
      }
      const std::unique_ptr<Batch> examined = examiners.TakeOldest();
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
