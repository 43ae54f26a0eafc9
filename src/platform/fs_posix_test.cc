// The POSIX file-system layer on real temporary trees.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/fs.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

namespace fs = std::filesystem;

// Gives a test its own new directory under /tmp, removed afterwards. The helpers take names
// relative to it, and Path turns them into the absolute UTF-16 form that the tested calls take.
class FsPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so the pattern has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/tidemirror_fs_XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::u16string Path(const std::string& name) const { return BytesToUtf16((root_ / name).string()); }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(root_ / name, std::ios::binary) << content;
  }
  // A file that cannot be opened reads as "", so comparing with non-empty text also shows that the
  // file is there.
  std::string Read(const std::string& name) {
    std::ifstream in(root_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path root_;
};

TEST_F(FsPosixTest, CopyCarriesContentsPermissionBitsAndTheExactTime) {
  Write("src", std::string(300000, 'x'));
  ASSERT_EQ(chmod((root_ / "src").c_str(), 0640), 0);
  // The first entry is the access time, the second the modification time. Its 123456789 ns is no
  // multiple of 100: a copy that took the time through the 100-ns units of FileData would leave
  // 123456700 and fail below.
  const timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "src").c_str(), times, 0), 0);
  Write("dst", "older and different");
  ASSERT_TRUE(CopyFileOver(Path("src"), Path("dst")).ok());
  struct stat st;
  ASSERT_EQ(stat((root_ / "dst").c_str(), &st), 0);
  EXPECT_EQ(Read("dst"), std::string(300000, 'x'));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

TEST_F(FsPosixTest, CopyNeverWritesThroughALinkAtTheTarget) {
  Write("src", "new");
  Write("outside", "keep me");
  fs::create_symlink(root_ / "outside", root_ / "dst");
  const Status status = CopyFileOver(Path("src"), Path("dst"));
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(Read("outside"), "keep me");
}

TEST_F(FsPosixTest, CopyOfAMissingSourceReportsAndLeavesTheTargetAlone) {
  Write("dst", "old");
  const Status status = CopyFileOver(Path("missing"), Path("dst"));
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.code(), static_cast<uint32_t>(ENOENT));
  // A copy that emptied the target before opening the source would leave "" here.
  EXPECT_EQ(Read("dst"), "old");
}

TEST_F(FsPosixTest, RemoveTreeTakesHiddenEntriesAndRemovesLinksWithoutFollowing) {
  fs::create_directories(root_ / "tree/.hidden/deeper");
  fs::create_directories(root_ / "kept");
  Write("kept/precious", "data");
  Write("tree/.hidden/deeper/.dotfile", "x");
  Write("tree/file", "x");
  fs::create_directory_symlink(root_ / "kept", root_ / "tree/link_to_dir");
  // Opening a FIFO to read blocks until a writer comes, so a tree delete that opened it that way
  // would hang here.
  ASSERT_EQ(mkfifo((root_ / "tree/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(RemoveTree(Path("tree") + u"/"));
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_EQ(Read("kept/precious"), "data");
}

TEST_F(FsPosixTest, RemoveTreeRefusesALinkAsItsTop) {
  fs::create_directories(root_ / "kept");
  Write("kept/precious", "data");
  fs::create_directory_symlink(root_ / "kept", root_ / "link");
  // The trailing slash makes the system resolve the link to "kept", so the refusal must come from
  // examining "link" without it.
  EXPECT_FALSE(RemoveTree(Path("link") + u"/"));
  EXPECT_EQ(Read("kept/precious"), "data");
}

TEST_F(FsPosixTest, ReaderReportsKindsAsAttributesAndRefusesALinkedDirectoryWhenAsked) {
  fs::create_directories(root_ / "d/sub");
  Write("d/file", "12345");
  Write("d/.hidden", "");
  fs::create_symlink("file", root_ / "d/link");
  ASSERT_EQ(mkfifo((root_ / "d/fifo").c_str(), 0600), 0);
  fs::create_directory_symlink(root_ / "d", root_ / "dlink");

  DirectoryReader reader;
  ASSERT_TRUE(reader.Open(Path("d") + u"/", false).ok());
  std::map<std::u16string, uint32_t> seen;
  FileData data;
  while (reader.Next()) {
    seen[std::u16string(reader.name())] = reader.attributes();
    if (reader.name() == u"file") {
      ASSERT_TRUE(reader.GetFileData(&data));
      EXPECT_EQ(data.size, 5u);
    }
  }
  // Next() gives no reason when it returns false; status() tells a finished listing from one that
  // broke off.
  EXPECT_TRUE(reader.status().ok());
  // A name that was not listed gets 0 from operator[], so a missing entry fails this check and the
  // three after it.
  EXPECT_TRUE(seen[u"sub"] & kAttrDirectory);
  EXPECT_TRUE(seen[u".hidden"] & kAttrHidden);
  EXPECT_TRUE(seen[u"link"] & kAttrReparsePoint);
  EXPECT_TRUE(seen[u"fifo"] & kAttrDevice);
  EXPECT_FALSE(seen[u"file"] & (kAttrDirectory | kAttrHidden | kAttrReparsePoint | kAttrDevice));

  DirectoryReader through_link;
  EXPECT_FALSE(through_link.Open(Path("dlink") + u"/", false).ok());
  DirectoryReader followed;
  EXPECT_TRUE(followed.Open(Path("dlink") + u"/", true).ok());  // the top directories may be links
}

TEST(FsPosixPathTest, CommandLineDirectoryTests) {
  // IsSystemFolder opens the path and judges what it finds, so these directories have to exist on
  // the test machine.
  for (const char16_t* path : {u"", u"/", u"/usr", u"/etc", u"/lib64", u"/var"}) EXPECT_TRUE(IsSystemFolder(path)) << Utf16ToUtf8(path);
  // "/variety" would pass for "/var" if prefixes were compared, and "usr" is looked up from the
  // working directory, not from the root.
  for (const char16_t* path : {u"/usr/local", u"/home", u"/tmp", u"/variety", u"usr"}) EXPECT_FALSE(IsSystemFolder(path)) << Utf16ToUtf8(path);
  EXPECT_TRUE(IsRelativePath(u"Data"));
  EXPECT_FALSE(IsRelativePath(u"/data"));
  EXPECT_FALSE(IsRelativePath(u""));  // "/" once its trailing slash is gone
  EXPECT_TRUE(IsExistingDirectory(u"/tmp"));
  EXPECT_TRUE(IsExistingDirectory(u""));
  EXPECT_FALSE(IsExistingDirectory(u"/proc/self/status"));  // a file
  EXPECT_FALSE(IsExistingDirectory(u"/no/such/dir"));
  EXPECT_FALSE(SameDirectoryText(u"/data", u"/DATA"));  // names are case-sensitive here
}

}  // namespace
}  // namespace tidemirror::platform
