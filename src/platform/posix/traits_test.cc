// What a destination on Linux keeps: the table of file-system types, and
// the probe on a real temporary directory.
#include "platform/posix/traits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

TEST(TraitsPosixTest, TheTypeSettlesWhatItCan) {
  const struct {
    unsigned long magic;
    const char* type;
    bool probe, names_apart, bits, casefold;
  } cases[] = {
      {0xEF53, "", false, true, true, true},             // ext4: and a directory may be casefolded
      {0x58465342, "", false, true, true, false},        // xfs
      {0x9123683E, "", false, true, true, false},        // btrfs
      {0x01021994, "", false, true, true, true},         // tmpfs
      {0x4D44, "", false, false, false, false},          // FAT
      {0x2011BAB0, "", false, false, false, false},      // exFAT
      {0x65735546, "fuse.sshfs", false, true, true, false},
      {0x65735546, "fuseblk", true, false, false, false},  // ntfs-3g, exfat-fuse on a device
      {0x65735546, "fuse.fusefat", true, false, false, false},
      {0x65735546, "fuse.gocryptfs", true, false, true, false},
      {0xFE534D42, "", true, false, true, false},        // SMB: the server tells
  };
  for (const auto& c : cases) {
    const TypeTraits t = TraitsOfType(c.magic, c.type);
    EXPECT_EQ(t.probe, c.probe) << std::hex << c.magic << " " << c.type;
    if (!c.probe) {
      EXPECT_EQ(t.names_apart, c.names_apart) << std::hex << c.magic << " " << c.type;
    }
    EXPECT_EQ(t.bits, c.bits) << std::hex << c.magic << " " << c.type;
    EXPECT_EQ(t.casefold, c.casefold) << std::hex << c.magic << " " << c.type;
  }
}

class ProbePosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tidemirror_probe_XXXXXX";
    root_ = mkdtemp(pattern);
    std::filesystem::create_directories(root_ / "Empty");
    std::filesystem::create_directories(root_ / "2026");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::unique_ptr<Directory> Open(const std::string& name) {
    std::unique_ptr<Directory> top, dir;
    EXPECT_TRUE(SystemFileSystem().OpenDirectoryPath(BytesToUtf16(root_.string()), &top).ok());
    std::shared_ptr<Directory> parent = std::move(top);
    EXPECT_TRUE(parent->OpenDirectory(BytesToUtf16(name), 0, &dir).ok());
    parents_.push_back(parent);
    return dir;
  }

  std::filesystem::path root_;
  std::vector<std::shared_ptr<Directory>> parents_;
};

// The temporary folder keeps names apart (the machines this runs on have
// it on ext4 or tmpfs). A name held tells by a look; so does the
// directory's own name in its parent; a directory without either tells
// only by a file made for it, which a look-only probe never makes.
TEST_F(ProbePosixTest, LooksFirstAndWritesOnlyWhereAllowed) {
  std::ofstream(root_ / "2026" / "12") << "x";
  {
    std::ofstream(root_ / "Empty" / "Readme.TXT") << "x";
    const std::unique_ptr<Directory> dir = Open("Empty");
    EXPECT_EQ(ProbeNamesApart(*dir->native(), true), ProbeAnswer::kApart);
    std::filesystem::remove(root_ / "Empty" / "Readme.TXT");
  }
  const std::unique_ptr<Directory> own_name = Open("Empty");
  EXPECT_EQ(ProbeNamesApart(*own_name->native(), true), ProbeAnswer::kApart);  // "eMPTY" is not there
  const std::unique_ptr<Directory> digits = Open("2026");
  EXPECT_EQ(ProbeNamesApart(*digits->native(), true), ProbeAnswer::kUnknown);
  EXPECT_EQ(ProbeNamesApart(*digits->native(), false), ProbeAnswer::kApart);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "2026"), {}), 1);  // the probe's file went
}

}  // namespace
}  // namespace tidemirror::platform
