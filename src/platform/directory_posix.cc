// Directories held open on Linux: every call is relative to the descriptor
// of the directory that listed the entry, and never follows a link.
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/copy_posix.h"
#include "platform/list_posix.h"
#include "platform/posix_util.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
class PosixDirectory final : public Directory {
 public:
  // Takes over `fd`, an open directory, which `self` examined.
  PosixDirectory(UniqueFd fd, const Examination& self)
      : fd_(std::move(fd)), id_(self.id()), place_{self.dev(), self.st.stx_mnt_id, self.has_mount_id()} {}

  int fd() const { return fd_.get(); }
  const FileId& id() const override { return id_; }

  // Whether an entry examined in this directory lies on another mount: a
  // mount point, or a file or directory bound onto this one's.
  bool OnOtherMount(const Examination& e) const { return place_.Elsewhere(e); }

  Status List(const std::function<void(const ListedEntry&)>& each, const ListOptions& options) override;
  Status OpenDirectory(std::u16string_view name, uint64_t number, std::unique_ptr<Directory>* out) override;
  Status MakeDirectory(std::u16string_view name) override;
  Status RemoveFile(std::u16string_view name, uint64_t number) override;
  Status RemoveTree(std::u16string_view name, uint64_t number) override;
  CopyResult CopyFileFrom(Directory& source, std::u16string_view source_name, std::u16string_view name,
                          const CopyOptions& options) override;
  Status RemoveTemporaryFile(std::u16string_view name) override;

 private:
  UniqueFd fd_;
  FileId id_;
  MountPlace place_;
  std::atomic<bool> listed_{false};  // the descriptor has been read
};

Status OpenExamined(int dir_fd, const char* name, int flags, UniqueFd* fd, Examination* e) {
  fd->reset(RetryOnInterrupt([&] { return openat(dir_fd, name, flags); }));
  if (!fd->valid()) return Status::Error(errno, "openat", BytesToUtf16(name));
  if (Examine(fd->get(), "", e) != 0) return Status::Error(errno, "statx", BytesToUtf16(name));
  return Status();
}

// The descriptor's own reading position serves the first listing; a later
// one (or one at the same time) reads through a descriptor of its own.
Status PosixDirectory::List(const std::function<void(const ListedEntry&)>& each, const ListOptions& options) {
  UniqueFd own;
  int fd = fd_.get();
  if (listed_.exchange(true)) {
    own.reset(RetryOnInterrupt([&] { return openat(fd_.get(), ".", kDirFlags); }));
    if (!own.valid()) return Status::Error(errno, "openat");
    fd = own.get();
  }
  return ListEntries(fd, place_, options.helpers, each);
}

Status PosixDirectory::OpenDirectory(std::u16string_view name, uint64_t number, std::unique_ptr<Directory>* out) {
  const std::string bytes = Utf16ToBytes(name);
  UniqueFd fd;
  Examination e;
  if (Status status = OpenExamined(fd_.get(), bytes.c_str(), kDirFlags | O_NOFOLLOW, &fd, &e); !status.ok()) {
    return status;
  }
  // Another directory put in its place, or a mount made on it, since the
  // listing: not the one to work in.
  if ((number != 0 && e.st.stx_ino != number) || OnOtherMount(e)) {
    return Status::Found(Finding::kChanged, "openat", std::u16string(name));
  }
  *out = std::make_unique<PosixDirectory>(std::move(fd), e);
  return Status();
}

Status PosixDirectory::MakeDirectory(std::u16string_view name) {
  if (mkdirat(fd_.get(), Utf16ToBytes(name).c_str(), 0777) != 0) {
    return Status::Error(errno, "mkdirat", std::u16string(name));
  }
  return Status();
}

Status PosixDirectory::RemoveFile(std::u16string_view name, uint64_t /*number*/) {
  const std::string bytes = Utf16ToBytes(name);
  if (IsHeldFile(fd_.get(), bytes.c_str())) return Status::Error(EBUSY, "unlinkat", std::u16string(name));
  if (unlinkat(fd_.get(), bytes.c_str(), 0) != 0) return Status::Error(errno, "unlinkat", std::u16string(name));
  return Status();
}

Status PosixDirectory::RemoveTemporaryFile(std::u16string_view name) {
  const std::string bytes = Utf16ToBytes(name);
  struct stat st;
  if (!IsTemporaryName(name) || fstatat(fd_.get(), bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return Status::Error(EINVAL, "unlinkat", std::u16string(name));
  }
  if (unlinkat(fd_.get(), bytes.c_str(), 0) != 0) return Status::Error(errno, "unlinkat", std::u16string(name));
  return Status();
}

// One directory being emptied: its stream and its name in its parent.
struct TreeFrame {
  DIR* dir;
  std::string name;
};

bool IsDirectoryEntry(DIR* parent, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st;
  return fstatat(dirfd(parent), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Walks the tree with descriptors relative to their parents (O_NOFOLLOW),
// so that a link met inside, or swapped in meanwhile, is removed as a link
// and never followed; a directory of another mount is never entered (and
// so the tree stays). The walk keeps its own stack.
Status PosixDirectory::RemoveTree(std::u16string_view name, uint64_t /*number*/) {
  const std::string top = Utf16ToBytes(name);
  UniqueFd top_fd;
  Examination e;
  if (Status status = OpenExamined(fd_.get(), top.c_str(), kDirFlags | O_NOFOLLOW, &top_fd, &e); !status.ok()) {
    return status;
  }
  if (OnOtherMount(e)) return Status::Error(EBUSY, "openat", std::u16string(name));
  std::vector<TreeFrame> stack;
  DIR* top_dir = fdopendir(top_fd.get());
  if (top_dir == nullptr) return Status::Error(errno, "fdopendir", std::u16string(name));
  top_fd.release();
  stack.push_back({top_dir, {}});
  int failure = 0;
  while (!stack.empty()) {
    DIR* dir = stack.back().dir;
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry != nullptr) {
      if (IsDotOrDotDot(entry->d_name)) continue;
      if (!IsDirectoryEntry(dir, entry)) {
        if (IsHeldFile(dirfd(dir), entry->d_name)) {
          failure = EBUSY;
        } else if (unlinkat(dirfd(dir), entry->d_name, 0) != 0) {
          failure = errno;
        }
        continue;
      }
      UniqueFd child_fd;
      Examination child;
      if (const Status status = OpenExamined(dirfd(dir), entry->d_name, kDirFlags | O_NOFOLLOW, &child_fd, &child);
          !status.ok()) {
        failure = static_cast<int>(status.code());
        continue;
      }
      if (OnOtherMount(child)) {
        failure = EBUSY;  // a mount inside: left, and with it the tree
        continue;
      }
      DIR* child_dir = fdopendir(child_fd.get());
      if (child_dir == nullptr) {
        failure = errno;
        continue;
      }
      child_fd.release();
      stack.push_back({child_dir, entry->d_name});
      continue;
    }
    if (errno != 0) failure = errno;
    const std::string child_name = std::move(stack.back().name);
    closedir(dir);
    stack.pop_back();
    if (!stack.empty() && unlinkat(dirfd(stack.back().dir), child_name.c_str(), AT_REMOVEDIR) != 0) failure = errno;
  }
  if (unlinkat(fd_.get(), top.c_str(), AT_REMOVEDIR) != 0) return Status::Error(errno, "unlinkat", std::u16string(name));
  if (failure != 0) return Status::Error(failure, "unlinkat", std::u16string(name));
  return Status();
}

CopyResult PosixDirectory::CopyFileFrom(Directory& source, std::u16string_view source_name, std::u16string_view name,
                                        const CopyOptions& options) {
  const auto& from = static_cast<const PosixDirectory&>(source);
  return CopyFileAt(from.fd(), Utf16ToBytes(source_name), fd_.get(), Utf16ToBytes(name), options);
}

// The directories no mirror may be made into: the root, and those at the
// top of the root file system that the system needs, each as the path
// resolves now (a link such as /lib -> usr/lib stands for its target).
std::vector<FileId> ProtectedIds() {
  std::vector<std::string> paths = {"/"};
  for (const char* name : {"bin", "boot", "dev", "etc", "home", "media", "mnt", "opt", "proc", "root", "run", "sbin",
                           "srv", "sys", "tmp", "usr", "var"}) {
    paths.push_back(std::string("/") + name);
  }
  if (DIR* root = opendir("/")) {
    while (const dirent* e = readdir(root)) {
      if (std::string_view(e->d_name).starts_with("lib")) paths.push_back(std::string("/") + e->d_name);
    }
    closedir(root);
  }
  std::vector<FileId> ids;
  for (const std::string& path : paths) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ids.push_back({static_cast<uint64_t>(st.st_dev), 0, st.st_ino});
    }
  }
  return ids;
}

}  // namespace

Status OpenDirectoryPath(const std::u16string& path, std::unique_ptr<Directory>* out) {
  const std::string bytes = path.empty() ? "/" : Utf16ToBytes(path);
  UniqueFd fd;
  Examination e;
  if (Status status = OpenExamined(AT_FDCWD, bytes.c_str(), kDirFlags, &fd, &e); !status.ok()) return status;
  *out = std::make_unique<PosixDirectory>(std::move(fd), e);
  return Status();
}

// Each ".." is opened for its identity only (O_PATH needs no right to read
// the directory), up to the root, whose ".." is itself.
Status AncestorIds(Directory& dir, std::vector<FileId>* out) {
  out->clear();
  UniqueFd current(RetryOnInterrupt([&] { return fcntl(static_cast<PosixDirectory&>(dir).fd(), F_DUPFD_CLOEXEC, 0); }));
  FileId current_id = dir.id();
  while (true) {
    if (!current.valid()) return Status::Error(errno, "openat");
    UniqueFd parent(RetryOnInterrupt([&] { return openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    struct stat st;
    if (!parent.valid() || fstat(parent.get(), &st) != 0) return Status::Error(errno, "openat");
    const FileId parent_id{static_cast<uint64_t>(st.st_dev), 0, st.st_ino};
    if (parent_id == current_id) return Status();
    out->push_back(parent_id);
    current = std::move(parent);
    current_id = parent_id;
  }
}

Status TreesOverlap(Directory& a, Directory& b, bool* overlap) { return OverlapByAncestors(a, b, overlap); }

bool IsProtectedDirectory(const Directory& dir) {
  for (const FileId& id : ProtectedIds()) {
    if (id == dir.id()) return true;
  }
  return false;
}

}  // namespace tidemirror::platform
