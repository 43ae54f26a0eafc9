// Deleting a whole directory tree on Linux, through descriptors.
#include "platform/posix/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/list.h"
#include "platform/posix/overlap.h"
#include "platform/posix/place_guard.h"
#include "platform/posix/util.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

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
// to be the entry the directory's listing gave, and only while every
// directory from the destination's top down to it still stands where the
// walk found it. One that has moved is left with all it holds.
class TreeWalk {
 public:
  TreeWalk(const NativeDirectory& top, const Directory* keep) : top_(top), keep_(keep) {}

  void Run(UniqueFd top_fd, const FileId& top_id, std::string top_name) {
    if (!guard_.WatchAbove(top_)) {
      failure_.changed = true;
      return;
    }
    above_ = guard_.levels();
    if (!Push(top_.fd, std::move(top_fd), top_id, std::move(top_name))) return;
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
    if (IsDotOrDotDot(entry->d_name) || !InPlace()) return;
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
    } else if (top_.place.Elsewhere(child) || (keep_ != nullptr && child.id() == keep_->id())) {
      failure_.error = EBUSY;  // a mount, or the source, inside: left, and with it the tree
    } else {
      Push(fd, std::move(child_fd), child.id(), entry->d_name);
    }
  }

  bool Push(int parent_fd, UniqueFd fd, const FileId& id, std::string name) {
    DIR* dir = fdopendir(fd.get());
    if (dir == nullptr) {
      failure_.error = errno;
      return false;
    }
    fd.release();
    guard_.Enter(parent_fd, name, dirfd(dir), id);
    stack_.push_back({dir, std::move(name), id});
    return true;
  }

  // Closes the emptied directory and removes it, while its name still
  // names it and its parent still stands where it was found. The top is
  // removed once the walk is done.
  void Pop() {
    const TreeFrame done = std::move(stack_.back());
    closedir(done.dir);
    stack_.pop_back();
    guard_.Leave();
    if (stack_.empty()) {
      if (!left_ && InPlace()) RemoveEmptied(top_.fd, done.name.c_str(), done.id, &failure_);
      return;
    }
    if (InPlace()) RemoveEmptied(dirfd(stack_.back().dir), done.name.c_str(), done.id, &failure_);
  }

  // Whether every level still stands where the walk found it. Levels from
  // the first that moved on are left as they are: the walk goes on above
  // them, or, when the tree's top or a directory above it moved, ends.
  bool InPlace() {
    const size_t moved = guard_.FirstMoved();
    if (moved == PlaceGuard::kNone) return true;
    failure_.changed = true;
    const size_t keep_frames = moved > above_ ? moved - above_ : 0;
    while (stack_.size() > keep_frames) {
      closedir(stack_.back().dir);
      stack_.pop_back();
      guard_.Leave();
    }
    left_ = left_ || keep_frames == 0;
    return false;
  }

  const NativeDirectory& top_;
  const Directory* keep_;
  std::vector<TreeFrame> stack_;
  PlaceGuard guard_;
  size_t above_ = 0;   // the guard's levels above the tree
  bool left_ = false;  // the tree's top was left as it is
  TreeFailure failure_;
};

// Whether the directory open as `fd` (examined as `e`) is `keep`, holds it
// or lies in it; so it is counted where that cannot be told. A `keep` of
// another service is told by its identity alone. Where the mount table
// cannot tell, only the tree to delete is searched for `keep`: that is
// what the delete walks anyway.
bool Overlaps(int fd, const Examination& e, const MountPlace& place, const Directory& keep) {
  const NativeDirectory* other = keep.native();
  if (other == nullptr) return e.id() == keep.id();
  bool overlap = true;
  NativeDirectory doomed;
  doomed.fd = fd;
  doomed.id = e.id();
  doomed.place = place;
  return !OverlapAt(doomed, *other, &overlap, Search::kInFirst).ok() || overlap;
}

}  // namespace

// Walks the tree with descriptors relative to their parents (O_NOFOLLOW),
// so that a link met inside, or swapped in meanwhile, is removed as a link
// and never followed; a directory of another mount is never entered (and
// so the tree stays). The walk keeps its own stack.
Status RemoveTreeAt(const NativeDirectory& parent, std::u16string_view name, uint64_t number, const Directory* keep) {
  const std::string top = Utf16ToBytes(name);
  UniqueFd top_fd;
  Examination e;
  if (Status status = OpenExamined(parent.fd, top.c_str(), kDirFlags | O_NOFOLLOW, &top_fd, &e); !status.ok()) {
    return status;
  }
  if (number != 0 && e.st.stx_ino != number) return Status::Found(Finding::kChanged, "openat", std::u16string(name));
  if (parent.place.Elsewhere(e)) return Status::Error(EBUSY, "openat", std::u16string(name));
  if (keep != nullptr && Overlaps(top_fd.get(), e, parent.place, *keep)) {
    return Status::Found(Finding::kOtherTree, "openat", std::u16string(name));
  }
  TreeWalk walk(parent, keep);
  walk.Run(std::move(top_fd), e.id(), top);
  return TreeStatus(walk.failure(), name);
}

}  // namespace tidemirror::platform
