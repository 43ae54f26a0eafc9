// Directories held open on Linux: every call is relative to the descriptor
// of the directory that listed the entry, and never follows a link.
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/copy_posix.h"
#include "platform/list_posix.h"
#include "platform/mounts_posix.h"
#include "platform/posix_util.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
class PosixDirectory final : public Directory {
 public:
  // Takes over `fd`, an open directory, which `self` examined.
  PosixDirectory(UniqueFd fd, const Examination& self)
      : fd_(std::move(fd)), id_(self.id()), place_{self.st.stx_mnt_id, self.has_mount_id()} {}

  int fd() const { return fd_.get(); }
  const FileId& id() const override { return id_; }

  // Whether an entry examined in this directory lies on another mount: a
  // mount point, or a file or directory bound onto this one's.
  bool OnOtherMount(const Examination& e) const { return place_.Elsewhere(e); }

  Status List(const std::function<void(const ListedEntry&)>& each, const ListOptions& options) override;
  Status OpenDirectory(std::u16string_view name, uint64_t number, std::unique_ptr<Directory>* out) override;
  Status MakeDirectory(std::u16string_view name) override;
  Status MakeDirectoryFor(std::u16string_view name, Directory& source, std::u16string_view source_name, bool normal,
                          std::optional<uint32_t>* later) override;
  Status SetDirectoryBits(std::u16string_view name, uint32_t bits) override;
  Status RemoveFile(std::u16string_view name, uint64_t number) override;
  Status RemoveTree(std::u16string_view name, uint64_t number, Directory* keep) override;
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

// Made for its owner alone, then given the source's bits and its owner's:
// never more open than the source at any moment.
Status PosixDirectory::MakeDirectoryFor(std::u16string_view name, Directory& source, std::u16string_view source_name,
                                        bool normal, std::optional<uint32_t>* later) {
  const auto* from = dynamic_cast<const PosixDirectory*>(&source);
  if (normal || from == nullptr) return MakeDirectory(name);
  struct stat st;
  // A source directory gone meanwhile fails its listing next; its mirror
  // stays its owner's.
  const mode_t bits = fstatat(from->fd(), Utf16ToBytes(source_name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                          ? st.st_mode & 0777
                          : 0700;
  const std::string bytes = Utf16ToBytes(name);
  if (mkdirat(fd_.get(), bytes.c_str(), 0700) != 0) return Status::Error(errno, "mkdirat", std::u16string(name));
  if ((bits & 0700) != 0700) *later = bits;
  UniqueFd made(RetryOnInterrupt([&] { return openat(fd_.get(), bytes.c_str(), kDirFlags | O_NOFOLLOW); }));
  if (!made.valid() || !SetBits(made.get(), bits | 0700)) return Status::Error(errno, "fchmod", std::u16string(name));
  return Status();
}

Status PosixDirectory::SetDirectoryBits(std::u16string_view name, uint32_t bits) {
  UniqueFd dir(RetryOnInterrupt([&] { return openat(fd_.get(), Utf16ToBytes(name).c_str(), kDirFlags | O_NOFOLLOW); }));
  if (!dir.valid() || !SetBits(dir.get(), bits)) return Status::Error(errno, "fchmod", std::u16string(name));
  return Status();
}

Status PosixDirectory::RemoveFile(std::u16string_view name, uint64_t number) {
  const std::string bytes = Utf16ToBytes(name);
  struct stat st;
  if (number != 0 && fstatat(fd_.get(), bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino != number) {
    return Status::Found(Finding::kChanged, "unlinkat", std::u16string(name));
  }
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

// One directory being emptied: its stream, its name in its parent and its
// identity.
struct TreeFrame {
  DIR* dir;
  std::string name;
  FileId id;
  // Its listing gave "." the directory's own number, so the numbers it
  // gives the entries are the ones they are examined with (a file system
  // in user space may give others).
  bool numbers_known = false;
};

bool IsDirectoryEntry(DIR* parent, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st;
  return fstatat(dirfd(parent), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Whether `name` in `dir_fd` is still the entry `id` names.
bool StillThere(int dir_fd, const char* name, const FileId& id) {
  struct stat st;
  return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && FileId{st.st_dev, 0, st.st_ino} == id;
}

// What a tree delete met that it left: the last failure, and whether an
// entry was no longer the one listed.
struct TreeFailure {
  int error = 0;
  bool changed = false;
};

// Removes the emptied directory `name` of `parent` while that name still
// names `id`. A directory put in its place meanwhile is no failure to
// remove it but a change.
void RemoveEmptied(int parent, const char* name, const FileId& id, TreeFailure* failure) {
  if (StillThere(parent, name, id) && unlinkat(parent, name, AT_REMOVEDIR) == 0) return;
  const int error = errno;
  if (!StillThere(parent, name, id)) {
    failure->changed = true;
  } else if (failure->error == 0) {
    failure->error = error;
  }
}

Status TreeStatus(const TreeFailure& failure, std::u16string_view name) {
  if (failure.changed) return Status::Found(Finding::kChanged, "unlinkat", std::u16string(name));
  if (failure.error != 0) return Status::Error(failure.error, "unlinkat", std::u16string(name));
  return Status();
}

// The tree's walk: every entry of the directory on top of the stack is
// deleted, and every directory in it entered, once it is examined and found
// to be the entry the directory's listing gave.
class TreeWalk {
 public:
  TreeWalk(const PosixDirectory& top, const Directory* keep) : top_(top), keep_(keep) {}

  void Run(UniqueFd top_fd, const FileId& top_id, std::string top_name) {
    if (!Push(std::move(top_fd), top_id, std::move(top_name))) return;
    while (!stack_.empty()) {
      TreeFrame& frame = stack_.back();
      errno = 0;
      const dirent* entry = readdir(frame.dir);
      if (entry != nullptr) {
        Visit(frame, entry);
        continue;
      }
      if (errno != 0) failure_.error = errno;
      Pop();
    }
  }

  const TreeFailure& failure() const { return failure_; }

 private:
  void Visit(TreeFrame& frame, const dirent* entry) {
    const int fd = dirfd(frame.dir);
    if (entry->d_name[0] == '.' && entry->d_name[1] == 0) {
      frame.numbers_known = entry->d_ino == frame.id.low;
      return;
    }
    if (IsDotOrDotDot(entry->d_name)) return;
    if (!IsDirectoryEntry(frame.dir, entry)) {
      struct stat st;
      if (frame.numbers_known && fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          st.st_ino != entry->d_ino) {
        failure_.changed = true;
      } else if (IsHeldFile(fd, entry->d_name)) {
        failure_.error = EBUSY;
      } else if (unlinkat(fd, entry->d_name, 0) != 0) {
        failure_.error = errno;
      }
      return;
    }
    UniqueFd child_fd;
    Examination child;
    if (const Status status = OpenExamined(fd, entry->d_name, kDirFlags | O_NOFOLLOW, &child_fd, &child);
        !status.ok()) {
      failure_.error = static_cast<int>(status.system_code());
    } else if (frame.numbers_known && child.st.stx_ino != entry->d_ino) {
      failure_.changed = true;
    } else if (top_.OnOtherMount(child) || (keep_ != nullptr && child.id() == keep_->id())) {
      failure_.error = EBUSY;  // a mount, or the source, inside: left, and with it the tree
    } else {
      Push(std::move(child_fd), child.id(), entry->d_name);
    }
  }

  bool Push(UniqueFd fd, const FileId& id, std::string name) {
    DIR* dir = fdopendir(fd.get());
    if (dir == nullptr) {
      failure_.error = errno;
      return false;
    }
    fd.release();
    stack_.push_back({dir, std::move(name), id});
    return true;
  }

  // Closes the emptied directory and removes it, while its name still
  // names it. The top is left to the caller.
  void Pop() {
    const TreeFrame done = std::move(stack_.back());
    closedir(done.dir);
    stack_.pop_back();
    if (stack_.empty()) return;
    RemoveEmptied(dirfd(stack_.back().dir), done.name.c_str(), done.id, &failure_);
  }

  const PosixDirectory& top_;
  const Directory* keep_;
  std::vector<TreeFrame> stack_;
  TreeFailure failure_;
};

// Whether the directory open as `fd` (examined as `e`) is `keep`, holds it
// or lies in it; so it is counted where that cannot be told.
bool Overlaps(int fd, const Examination& e, Directory& keep) {
  if (dynamic_cast<PosixDirectory*>(&keep) == nullptr) return e.id() == keep.id();
  UniqueFd copy(RetryOnInterrupt([&] { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }));
  if (!copy.valid()) return true;
  PosixDirectory dir(std::move(copy), e);
  bool overlap = true;
  return !TreesOverlap(dir, keep, &overlap).ok() || overlap;
}

// Walks the tree with descriptors relative to their parents (O_NOFOLLOW),
// so that a link met inside, or swapped in meanwhile, is removed as a link
// and never followed; a directory of another mount is never entered (and
// so the tree stays). The walk keeps its own stack.
Status PosixDirectory::RemoveTree(std::u16string_view name, uint64_t number, Directory* keep) {
  const std::string top = Utf16ToBytes(name);
  UniqueFd top_fd;
  Examination e;
  if (Status status = OpenExamined(fd_.get(), top.c_str(), kDirFlags | O_NOFOLLOW, &top_fd, &e); !status.ok()) {
    return status;
  }
  if (number != 0 && e.st.stx_ino != number) return Status::Found(Finding::kChanged, "openat", std::u16string(name));
  if (OnOtherMount(e)) return Status::Error(EBUSY, "openat", std::u16string(name));
  if (keep != nullptr && Overlaps(top_fd.get(), e, *keep)) {
    return Status::Found(Finding::kOtherTree, "openat", std::u16string(name));
  }
  TreeWalk walk(*this, keep);
  walk.Run(std::move(top_fd), e.id(), top);
  TreeFailure failure = walk.failure();
  RemoveEmptied(fd_.get(), top.c_str(), e.id(), &failure);
  return TreeStatus(failure, name);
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

namespace {

// One of the two among the other's ancestors, or the same directory.
Status OverlapByAncestors(Directory& a, Directory& b, bool* overlap) {
  *overlap = true;
  if (a.id() == b.id()) return Status();
  std::vector<FileId> above;
  for (auto [lower, upper] : {std::pair<Directory*, Directory*>{&a, &b}, {&b, &a}}) {
    if (Status status = AncestorIds(*lower, &above); !status.ok()) return status;
    if (std::find(above.begin(), above.end(), upper->id()) != above.end()) return Status();
  }
  *overlap = false;
  return Status();
}

}  // namespace

// By identity first: one of them among the other's ancestors. Then by place,
// which sees through bind mounts. A process in a chroot whose root lies
// inside a mount sees no line for that mount and cannot place anything;
// there the identities decide alone, rather than every run being refused.
Status TreesOverlap(Directory& a, Directory& b, bool* overlap) {
  if (Status status = OverlapByAncestors(a, b, overlap); !status.ok() || *overlap) return status;
  FsPlace place_a, place_b;
  if (!PlaceOf(static_cast<PosixDirectory&>(a).fd(), &place_a).ok() ||
      !PlaceOf(static_cast<PosixDirectory&>(b).fd(), &place_b).ok()) {
    return Status();
  }
  *overlap = AtOrBelow(place_a, place_b) || AtOrBelow(place_b, place_a);
  return Status();
}

bool IsProtectedDirectory(const Directory& dir) {
  for (const FileId& id : ProtectedIds()) {
    if (id == dir.id()) return true;
  }
  return false;
}

}  // namespace tidemirror::platform
