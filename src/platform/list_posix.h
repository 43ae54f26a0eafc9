// Reading and examining the entries of one directory on POSIX systems.
#ifndef TIDEMIRROR_PLATFORM_LIST_POSIX_H_
#define TIDEMIRROR_PLATFORM_LIST_POSIX_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "platform/directory.h"

namespace tidemirror::platform {

// What the listing and the checks need of an entry.
struct Examination {
  struct statx st;
  dev_t dev() const;
  bool has_mount_id() const { return (st.stx_mask & STATX_MNT_ID) != 0; }
  // The root of a mount: a mount point, or a file or directory bound there.
  bool is_mount_root() const { return (st.stx_attributes_mask & st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0; }
  FileId id() const { return {static_cast<uint64_t>(dev()), 0, st.stx_ino}; }
};

// Examines `name` in `dir_fd` (with an empty name: the descriptor itself)
// without following a link or triggering an automount. 0, or -1 with errno.
int Examine(int dir_fd, const char* name, Examination* out);

bool IsDotOrDotDot(const char* name);

// Where a directory lies: an entry that lies elsewhere is a mount point (or
// a file or directory bound onto this one's mount).
struct MountPlace {
  dev_t dev = 0;
  uint64_t mount_id = 0;
  bool has_mount_id = false;
  bool Elsewhere(const Examination& e) const;
};

// Lists the directory open as `fd` (at its reading position's start) as
// Directory::List describes: files and directories are examined (size,
// time, number, mount), links and devices are not. With helpers, a large
// directory's entries are examined on that many threads besides this one,
// and still reach `each` in the order they were read, from this thread.
Status ListEntries(int fd, const MountPlace& place, size_t helpers,
                   const std::function<void(const ListedEntry&)>& each);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_LIST_POSIX_H_
