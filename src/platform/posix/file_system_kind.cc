#include "platform/posix/file_system_kind.h"

#include <sys/statfs.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/posix/directory.h"
#include "platform/posix/mounts.h"

namespace tidemirror::platform {
namespace {

constexpr unsigned long kFuse = 0x65735546;

// The statfs types of the network file systems of the kernel.
constexpr unsigned long kNetworkTypes[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x564C,      // NCP
    0x73757245,  // Coda
    0x6B414653,  // AFS (kAFS)
    0x5346414F,  // AFS (OpenAFS)
    0x00C36400,  // Ceph
    0x01021997,  // 9p (also the host's drives in a virtual machine)
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x19830326,  // FhGFS / BeeGFS
    0x20030528,  // OrangeFS
};

// File systems in user space that reach a server, by the type the mount
// table gives them after "fuse.".
constexpr std::string_view kNetworkFuse[] = {
    "sshfs",   "rclone", "s3fs",       "gcsfuse", "glusterfs", "ceph-fuse",  "curlftpfs",  "smbnetfs", "davfs",
    "afpfs",   "goofys", "blobfuse",   "blobfuse2", "juicefs",  "mfs",       "lizardfs",   "httpdirfs",
    "onedriver", "gvfsd-fuse", "seaweedfs", "xtreemfs", "ossfs",  "cosfs",     "obsfs",      "geesefs",
};

}  // namespace

FileSystemKind KindOfTypes(unsigned long statfs_type, std::string_view mount_type) {
  FileSystemKind kind;
  for (const unsigned long type : kNetworkTypes) kind.network = kind.network || type == statfs_type;
  if (statfs_type != kFuse) return kind;
  if (mount_type.starts_with("fuse.")) {
    mount_type.remove_prefix(5);
    for (const std::string_view name : kNetworkFuse) kind.network = kind.network || name == mount_type;
  }
  kind.local_fuse = !kind.network;
  return kind;
}

// Asked once per file system (by its device) for the whole run: a network
// file system would answer statfs across the wire.
FileSystemKind KindOf(int fd, uint64_t device) {
  static std::mutex mutex;
  static std::map<uint64_t, FileSystemKind> known;
  {
    const std::lock_guard lock(mutex);
    if (const auto it = known.find(device); it != known.end()) return it->second;
  }
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return {};  // asked again next time
  const auto type = static_cast<unsigned long>(fs.f_type);
  const FileSystemKind kind = KindOfTypes(type, type == kFuse ? FileSystemTypeOf(fd) : std::string());
  const std::lock_guard lock(mutex);
  known.emplace(device, kind);
  return kind;
}

FileSystemKind KindOf(const NativeDirectory& dir) { return KindOf(dir.fd, dir.id.volume); }

}  // namespace tidemirror::platform
