// Where a directory lies on Linux whatever mounts name it: its file system
// and its path from that file system's root, read from the mount table.
#ifndef TIDEMIRROR_PLATFORM_POSIX_MOUNTS_H_
#define TIDEMIRROR_PLATFORM_POSIX_MOUNTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/directory.h"
#include "platform/status.h"

namespace tidemirror::platform {

struct FsPlace {
  uint64_t fs = 0;    // the file system's device as the mount table gives it
  std::string path;   // from the file system's root: "/" or "/a/b"
};

// Places the directory open as `fd`: the mount it was reached through (its
// mount number), that mount's root within its file system and its mount
// point (from /proc/self/mountinfo), and the descriptor's path
// (/proc/self/fd) below the mount point. A bind mount of a directory names
// it by its true place, however deep it was taken from.
Status PlaceOf(int fd, FsPlace* out);

// Whether `inner` is `outer` or lies anywhere below it.
bool AtOrBelow(const FsPlace& inner, const FsPlace& outer);

// The identities (device and inode) of the roots of all mounts, as their
// mount points show them, read once: where the kernel tells neither mount
// numbers nor mount roots, an entry with one of these is a mount point.
const std::vector<std::pair<uint64_t, uint64_t>>& MountRootIds();

// One line of /proc/self/mountinfo, with its escapes (\040 and the like)
// undone; false for a line that is not one.
struct MountLine {
  uint64_t id = 0;
  uint64_t fs = 0;
  std::string root, mount_point;
  std::string type;  // "ext4", "fuse.sshfs", ...; empty where the line has none
};
bool ParseMountLine(std::string_view line, MountLine* out);

// The type the mount table gives the file system of the device `fs` (as
// stat gives it), or "" where no mount of it is found.
std::string MountTypeOf(uint64_t fs);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_POSIX_MOUNTS_H_
