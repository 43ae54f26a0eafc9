#include "platform/posix/list.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

namespace tidemirror::platform {
namespace {

// An entry on device 8:1 with mount id `mount_id` (0: none given), and
// whether it says it is a mount's root (`root_known`: whether it tells).
Examination Entry(unsigned minor, uint64_t mount_id, bool root_known, bool root) {
  Examination e{};
  e.st.stx_dev_major = 8;
  e.st.stx_dev_minor = minor;
  if (mount_id != 0) e.st.stx_mask |= STATX_MNT_ID;
  e.st.stx_mnt_id = mount_id;
  if (root_known) e.st.stx_attributes_mask |= STATX_ATTR_MOUNT_ROOT;
  if (root) e.st.stx_attributes |= STATX_ATTR_MOUNT_ROOT;
  return e;
}

TEST(MountPlaceTest, EntriesOfAnotherMountLieElsewhere) {
  const MountPlace place{30, true};
  const MountPlace place_without_id{0, false};
  const struct {
    const char* what;
    const MountPlace& place;
    Examination entry;
    bool elsewhere;
  } cases[] = {
      {"same device and mount", place, Entry(1, 30, true, false), false},
      // overlayfs files and btrfs subvolumes: a device of their own, one mount
      {"another device on the same mount", place, Entry(2, 30, true, false), false},
      {"a bind mount of the same device", place, Entry(1, 31, true, true), true},
      {"no mount id from the entry", place, Entry(1, 0, true, false), false},
      {"no mount id from the directory", place_without_id, Entry(1, 31, true, false), false},
      {"a mount's root with the mount id missing", place, Entry(1, 0, true, true), true},
      {"a mount's root with the mount id the same", place, Entry(1, 30, true, true), true},
      {"the root bit where the attribute is not known", place, Entry(1, 30, false, true), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.place.Elsewhere(c.entry), c.elsewhere) << c.what;
}

}  // namespace
}  // namespace tidemirror::platform
