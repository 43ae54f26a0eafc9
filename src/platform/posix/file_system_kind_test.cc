#include "platform/posix/file_system_kind.h"

#include <gtest/gtest.h>

namespace tidemirror::platform {
namespace {

// Across a network by the kernel's type, or by the mount table's for a
// file system in user space; any other one in user space is local.
TEST(FileSystemKindTest, NetworkByTypeAndFuseByTheMountTable) {
  const struct {
    unsigned long statfs_type;
    const char* mount_type;
    bool network, local_fuse;
  } cases[] = {
      {0xEF53, "ext4", false, false},           {0x6969, "nfs4", true, false},
      {0xFF534D42, "cifs", true, false},        {0xFE534D42, "smb3", true, false},
      {0x65735546, "fuse.sshfs", true, false},  {0x65735546, "fuse.rclone", true, false},
      {0x65735546, "fuse.fusefat", false, true}, {0x65735546, "fuseblk", false, true},
      {0x65735546, "fuse.sshfsx", false, true}, {0x01021997, "9p", true, false},
  };
  for (const auto& c : cases) {
    const FileSystemKind kind = KindOfTypes(c.statfs_type, c.mount_type);
    EXPECT_EQ(kind.network, c.network) << c.mount_type;
    EXPECT_EQ(kind.local_fuse, c.local_fuse) << c.mount_type;
  }
}

}  // namespace
}  // namespace tidemirror::platform
