// Reading the mount table and placing directories by it.
#include "platform/posix/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace tidemirror::platform {
namespace {

TEST(MountsPosixTest, ParsesALineAndUndoesItsEscapes) {
  MountLine line;
  ASSERT_TRUE(ParseMountLine(
      "36 35 98:3 /dir\\040with\\134blank /mnt/a\\011b rw,noatime master:1 - ext4 /dev/root rw", &line));
  EXPECT_EQ(line.id, 36u);
  EXPECT_EQ(line.fs, makedev(98, 3));
  EXPECT_EQ(line.root, "/dir with\\blank");
  EXPECT_EQ(line.mount_point, "/mnt/a\tb");
  EXPECT_EQ(line.type, "ext4");
  ASSERT_TRUE(ParseMountLine("40 35 0:52 / /mnt/remote rw,nosuid shared:7 master:2 - fuse.sshfs u@h:/ rw", &line));
  EXPECT_EQ(line.type, "fuse.sshfs");
  EXPECT_FALSE(ParseMountLine("", &line));
  EXPECT_FALSE(ParseMountLine("36 35 98-3 / /mnt rw", &line));
}

TEST(MountsPosixTest, AtOrBelowTakesWholeNamesOnOneFileSystem) {
  const struct {
    FsPlace inner, outer;
    bool below;
  } cases[] = {
      {{1, "/a/b"}, {1, "/a"}, true},
      {{1, "/a"}, {1, "/a"}, true},
      {{1, "/a"}, {1, "/"}, true},
      {{1, "/ab"}, {1, "/a"}, false},  // a name that only begins alike
      {{1, "/a"}, {1, "/a/b"}, false},
      {{2, "/a/b"}, {1, "/a"}, false},  // another file system
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AtOrBelow(c.inner, c.outer), c.below) << c.inner.path << " in " << c.outer.path;
  }
}

// Whether the mount table (which lists only the mounts within this
// process's root) has a mount `fd` was reached through, or one mounted on
// `mount_point`. In a chroot into a plain directory neither "/" nor the
// file system it lies on has a line.
bool TableHas(int fd, const char* mount_point) {
  struct statx st;
  const bool by_id =
      fd >= 0 && statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &st) == 0 && (st.stx_mask & STATX_MNT_ID) != 0;
  if (!by_id && mount_point == nullptr) return true;  // cannot tell: the test runs
  std::ifstream table("/proc/self/mountinfo");
  MountLine line;
  for (std::string text; std::getline(table, text);) {
    if (!ParseMountLine(text, &line)) continue;
    if (by_id ? line.id == st.stx_mnt_id : line.mount_point == mount_point) return true;
  }
  return false;
}

TEST(MountsPosixTest, TheRootIsTheRootOfAMount) {
  if (!TableHas(-1, "/")) GTEST_SKIP() << "/ is not a mount point here (a chroot into a directory)";
  struct stat st;
  ASSERT_EQ(stat("/", &st), 0);
  const std::pair<uint64_t, uint64_t> root{st.st_dev, st.st_ino};
  const auto& roots = MountRootIds();
  EXPECT_NE(std::find(roots.begin(), roots.end(), root), roots.end());
}

// A directory is placed by its path from its file system's root: a
// directory below another on the same mount is below it there too.
TEST(MountsPosixTest, PlacesAnOpenDirectory) {
  char pattern[] = "/tmp/tidemirror_mounts_XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  std::filesystem::create_directories(root / "a" / "b c");
  const int top = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int deep = open((root / "a" / "b c").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!TableHas(top, nullptr)) {
    close(top);
    close(deep);
    std::filesystem::remove_all(root);
    GTEST_SKIP() << "the mount that holds /tmp is outside this process's root (a chroot into a directory)";
  }
  FsPlace top_place, deep_place;
  ASSERT_TRUE(PlaceOf(top, &top_place).ok());
  ASSERT_TRUE(PlaceOf(deep, &deep_place).ok());
  EXPECT_TRUE(deep_place.path.ends_with("/a/b c")) << deep_place.path;
  EXPECT_TRUE(AtOrBelow(deep_place, top_place));
  EXPECT_FALSE(AtOrBelow(top_place, deep_place));
  close(top);
  close(deep);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tidemirror::platform
