// What kind of file system a directory lies on, as far as the program
// adapts to it: one reached across a network, one whose renames change a
// file's time.
#ifndef TIDEMIRROR_PLATFORM_POSIX_FILE_SYSTEM_KIND_H_
#define TIDEMIRROR_PLATFORM_POSIX_FILE_SYSTEM_KIND_H_

#include <cstdint>
#include <string_view>

namespace tidemirror::platform {

struct NativeDirectory;

struct FileSystemKind {
  // Across a network: NFS, SMB, AFS, Ceph, 9p, a FUSE mount of a server.
  bool network = false;
  // A file system in user space on this machine. Some of them (fusefat)
  // give a renamed file the time of the rename: a copy's time is looked at
  // again after its rename there, and nowhere else.
  bool local_fuse = false;
};

// The kind of the file system `dir` lies on, found once per file system
// (its statfs type and, for FUSE, the mount table's type).
FileSystemKind KindOf(const NativeDirectory& dir);
// The same for the file or directory open as `fd`, whose device (st_dev)
// is `device`.
FileSystemKind KindOf(int fd, uint64_t device);

// The kind that a statfs type and a mount table type make (pure).
FileSystemKind KindOfTypes(unsigned long statfs_type, std::string_view mount_type);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_FILE_SYSTEM_KIND_H_
