// Reading and examining the entries of one directory on POSIX systems.
#ifndef TIDEMIRROR_PLATFORM_POSIX_LIST_H_
#define TIDEMIRROR_PLATFORM_POSIX_LIST_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "platform/directory.h"
#include "platform/posix/util.h"
#include "platform/status.h"

namespace tidemirror::platform {

// What the listing and the checks need of an entry.
struct Examination {
  struct statx st;
  dev_t dev() const;
  bool has_mount_id() const { return (st.stx_mask & STATX_MNT_ID) != 0; }
  // Whether the system says if the entry is the root of a mount.
  bool knows_mount_root() const { return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0; }
  bool is_mount_root() const { return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0; }
  FileId id() const { return {static_cast<uint64_t>(dev()), 0, st.stx_ino}; }
};

// Examines `name` in `dir_fd` (with an empty name: the descriptor itself)
// without following a link or triggering an automount. 0, or -1 with errno.
int Examine(int dir_fd, const char* name, Examination* out);

bool IsDotOrDotDot(const char* name);

// Whether the directory open as `fd`, read from its reading position,
// holds no entry; false where it cannot be read.
bool IsEmptyDirectory(int fd);

// How the program opens directories: for reading, not inherited.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens `name` in `dir_fd` with `flags` and examines what it opened.
Status OpenExamined(int dir_fd, const char* name, int flags, UniqueFd* fd, Examination* e);

// Where a directory lies: an entry that lies elsewhere is a mount point (or
// a file or directory bound onto this one's mount). A mount is told by the
// system's mount root mark or mount number, not by the device number:
// overlayfs reports the underlying file's device for its files, and btrfs
// gives each subvolume a device of its own, yet both are part of the mount
// they are listed in. Where the kernel gives neither, the mount table
// tells the roots of the mounts.
struct MountPlace {
  uint64_t mount_id = 0;
  bool has_mount_id = false;
  bool Elsewhere(const Examination& e) const;
};

// Lists the directory open as `fd` (at its reading position's start) as
// Directory::List describes: files and directories are examined (size,
// time, number, mount), links and devices are not. With helpers, a large
// directory's entries are examined on them too, and still reach `each` in
// the order they were read, from this thread.
Status ListEntries(int fd, const MountPlace& place, ListHelpers* helpers,
                   const std::function<void(const ListedEntry&)>& each);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_LIST_H_
