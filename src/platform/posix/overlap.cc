#include "platform/posix/overlap.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/list.h"
#include "platform/posix/mounts.h"
#include "platform/posix/util.h"

namespace tidemirror::platform {
namespace {

// One of the two among the other's ancestors, or the same directory.
Status OverlapByAncestors(const NativeDirectory& a, const NativeDirectory& b, bool* overlap) {
  *overlap = true;
  if (a.id == b.id) return Status();
  std::vector<FileId> above;
  for (auto [lower, upper] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    if (Status status = AncestorIds(*lower, &above); !status.ok()) return status;
    if (std::find(above.begin(), above.end(), upper->id) != above.end()) return Status();
  }
  *overlap = false;
  return Status();
}

// The names of the entries of the directory open as `fd` that may be
// directories, read through a stream of its own, closed once read: a walk
// down a deep tree keeps names, not a stream's buffer, for every level.
Status SubdirectoryCandidates(int fd, std::vector<std::string>* names) {
  names->clear();
  UniqueFd own(RetryOnInterrupt([&] { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }));
  DIR* stream = own.valid() ? fdopendir(own.get()) : nullptr;
  if (stream == nullptr) return Status::Error(errno, "fdopendir");
  own.release();  // the stream's now
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(stream);
    if (entry == nullptr) break;
    if (IsDotOrDotDot(entry->d_name) || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) continue;
    names->emplace_back(entry->d_name);
  }
  const int error = errno;
  closedir(stream);
  return error != 0 ? Status::Error(error, "readdir") : Status();
}

// Whether a directory whose identity is `wanted` lies anywhere below `top`
// among the directories a run can reach there: links and mount points are
// passed over, as every walk of the run passes them over. Directories are
// examined, and opened only to go further down.
Status HoldsDirectory(const NativeDirectory& top, const FileId& wanted, bool* found) {
  *found = false;
  struct Level {
    UniqueFd fd;
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Level> stack(1);
  stack[0].fd = UniqueFd(RetryOnInterrupt([&] { return openat(top.fd, ".", kDirFlags); }));
  if (!stack[0].fd.valid()) return Status::Error(errno, "openat");
  Status status = SubdirectoryCandidates(stack[0].fd.get(), &stack[0].names);
  while (!stack.empty() && status.ok() && !*found) {
    Level& level = stack.back();
    if (level.next == level.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string name = std::move(level.names[level.next++]);
    const int parent = level.fd.get();
    Examination e;
    if (Examine(parent, name.c_str(), &e) != 0 || !S_ISDIR(e.st.stx_mode) || top.place.Elsewhere(e)) continue;
    if (e.id() == wanted) {
      *found = true;
      break;
    }
    Level child;
    Examination opened;
    // One that cannot be opened cannot be walked by the run either; one
    // replaced meanwhile is examined as what it is now.
    if (!OpenExamined(parent, name.c_str(), kDirFlags | O_NOFOLLOW, &child.fd, &opened).ok()) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) status = Status::Error(errno, "openat");
      continue;
    }
    if (opened.id() == wanted) *found = true;
    if (*found || top.place.Elsewhere(opened)) continue;
    status = SubdirectoryCandidates(child.fd.get(), &child.names);
    stack.push_back(std::move(child));
  }
  return status;
}

}  // namespace

// Each ".." is opened for its identity only (O_PATH needs no right to read
// the directory), up to the root, whose ".." is itself.
Status AncestorIds(const NativeDirectory& dir, std::vector<FileId>* out) {
  out->clear();
  UniqueFd current(RetryOnInterrupt([&] { return fcntl(dir.fd, F_DUPFD_CLOEXEC, 0); }));
  FileId current_id = dir.id;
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

// By identity first: one of them among the other's ancestors. Then by place,
// which sees through bind mounts. Where a directory cannot be placed (a
// process in a chroot whose root lies inside a mount sees no line for that
// mount; a path that no longer reads as one), each tree is searched for
// the other's top, through the directories a run could walk: slower, but
// exact where it matters, since a tree the run cannot reach it cannot
// change.
Status OverlapAt(const NativeDirectory& a, const NativeDirectory& b, bool* overlap, Search search) {
  if (Status status = OverlapByAncestors(a, b, overlap); !status.ok() || *overlap) return status;
  FsPlace place_a, place_b;
  if (PlaceOf(a.fd, &place_a).ok() && PlaceOf(b.fd, &place_b).ok()) {
    *overlap = AtOrBelow(place_a, place_b) || AtOrBelow(place_b, place_a);
    return Status();
  }
  *overlap = true;
  for (auto [outer, inner] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    if (search == Search::kInFirst && outer != &a) break;
    bool found = false;
    if (Status status = HoldsDirectory(*outer, inner->id, &found); !status.ok() || found) return status;
  }
  *overlap = false;
  return Status();
}

}  // namespace tidemirror::platform
