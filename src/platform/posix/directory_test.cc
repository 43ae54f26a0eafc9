// The POSIX directory service on real temporary trees.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/posix/directory.h"
#include "platform/posix/overlap.h"
#include "platform/temporary_name.h"
#include "platform/text.h"

namespace tidemirror::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory under /tmp with an empty src and dst, both held open as
// Directory handles. Tests set up entries by path through the standard library and plain system
// calls, act through the handles, then check the result by path again, so the code under test is
// not judged by its own view of the disk. File names given to Write, Read and EntriesIn start at
// root_, while those given to Copy and the handles are bare names within src or dst.
class DirectoryPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp puts the chosen name over the X's in place.
    char pattern[] = "/tmp/tidemirror_dir_XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "src");
    fs::create_directories(root_ / "dst");
    // A fatal failure here keeps the test body from running, so the bodies may use src_ and dst_
    // without a null check.
    ASSERT_TRUE(SystemFileSystem().OpenDirectoryPath(Path("src"), &src_).ok());
    ASSERT_TRUE(SystemFileSystem().OpenDirectoryPath(Path("dst"), &dst_).ok());
  }
  // Runs while src_ and dst_ are still open, which POSIX allows. remove_all deletes links
  // themselves, so a link that a test left does not lead it out of the tree.
  void TearDown() override { fs::remove_all(root_); }

  std::u16string Path(const std::string& name) const { return BytesToUtf16((root_ / name).string()); }
  void Write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the contents are written out
    // before the caller's next step. An existing file is cut to nothing first.
    std::ofstream(root_ / name, std::ios::binary) << content;
  }
  // A missing file reads as an empty string, so a comparison with text that is not empty also
  // shows that the file is there.
  std::string Read(const std::string& name) {
    std::ifstream in(root_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  CopyResult Copy(const char16_t* from, const char16_t* to, bool reset = false) {
    CopyOptions options;
    options.reset_attributes = reset;
    // The call is made on the target directory, with the source passed in.
    return dst_->CopyFileFrom(*src_, from, to, options);
  }
  std::map<std::u16string, ListedEntry> List(Directory& dir) {
    std::map<std::u16string, ListedEntry> seen;
    EXPECT_TRUE(dir.List([&](const ListedEntry& e) { seen[std::u16string(e.name)] = e; }).ok());
    // Points each name at the map's own key, so that it does not depend on memory that was good
    // just during the callback. Map nodes stay put, even when the map is returned.
    for (auto& [name, e] : seen) e.name = name;
    return seen;
  }
  // The names in dst apart from `expected`: temporary files left behind.
  size_t EntriesIn(const std::string& dir) { return std::distance(fs::directory_iterator(root_ / dir), {}); }

  fs::path root_;
  std::unique_ptr<Directory> src_, dst_;
};

TEST_F(DirectoryPosixTest, CopyCarriesContentsPermissionBitsAndTheExactTime) {
  Write("src/f", std::string(300000, 'x'));
  ASSERT_EQ(chmod((root_ / "src/f").c_str(), 0640), 0);
  // The first value is the access time, the second the modification time. Just the second is
  // checked below, down to the nanosecond.
  const timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "src/f").c_str(), times, 0), 0);
  // An older file at the target makes this a replacement, not a first copy.
  Write("dst/f", "older and different");
  const CopyResult result = Copy(u"f", u"f");
  ASSERT_TRUE(result.copy.ok());
  EXPECT_TRUE(result.attributes.ok());
  struct stat st;
  ASSERT_EQ(stat((root_ / "dst/f").c_str(), &st), 0);
  EXPECT_EQ(Read("dst/f"), std::string(300000, 'x'));
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(EntriesIn("dst"), 1u);  // no temporary file stays
}

TEST_F(DirectoryPosixTest, CopyUnderResetGivesNormalPermissionBits) {
  Write("src/f", "x");
  ASSERT_EQ(chmod((root_ / "src/f").c_str(), 0400), 0);
  // The umask can be read just by setting it, so the next line puts the old one back at once.
  const mode_t mask = umask(022);
  umask(mask);
  ASSERT_TRUE(Copy(u"f", u"f", true).copy.ok());
  struct stat st;
  ASSERT_EQ(stat((root_ / "dst/f").c_str(), &st), 0);
  // The source's 0400 must not show through: with a umask of 022, for example, the copy has 0666 &
  // ~022 = 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// Whatever stands at the target other than a regular file stays as it is:
// the copy neither writes through a link nor into a pipe.
TEST_F(DirectoryPosixTest, CopyLeavesALinkOrPipeAtTheTargetAlone) {
  Write("src/link", "new");
  Write("src/fifo", "new");
  Write("outside", "keep me");
  fs::create_symlink(root_ / "outside", root_ / "dst/link");
  ASSERT_EQ(mkfifo((root_ / "dst/fifo").c_str(), 0600), 0);
  EXPECT_EQ(Copy(u"link", u"link").copy.system_code(), static_cast<uint32_t>(EEXIST));
  EXPECT_EQ(Copy(u"fifo", u"fifo").copy.system_code(), static_cast<uint32_t>(EEXIST));
  EXPECT_EQ(Read("outside"), "keep me");
  EXPECT_TRUE(fs::is_symlink(root_ / "dst/link"));
  // The link and the pipe alone: the refused copies left no temporary file either.
  EXPECT_EQ(EntriesIn("dst"), 2u);
}

// A failed copy leaves the older copy byte for byte: a source gone, and a
// source that is no longer a regular file (a pipe put in its place must not
// hang the run either).
TEST_F(DirectoryPosixTest, FailedCopyLeavesTheOlderCopyAsItWas) {
  Write("dst/gone", "old");
  Write("dst/fifo", "old");
  // The pipe has no writer, so a plain blocking open for reading would wait for ever. For "gone"
  // there is no source at all.
  ASSERT_EQ(mkfifo((root_ / "src/fifo").c_str(), 0600), 0);
  const Status gone = Copy(u"gone", u"gone").copy;
  EXPECT_EQ(gone.system_code(), static_cast<uint32_t>(ENOENT));
  const Status fifo = Copy(u"fifo", u"fifo").copy;
  // A source of the wrong kind comes back as a finding, not as a system error like the missing one
  // above.
  EXPECT_EQ(fifo.finding(), Finding::kChanged);
  EXPECT_EQ(Read("dst/gone"), "old");
  EXPECT_EQ(Read("dst/fifo"), "old");
  EXPECT_EQ(EntriesIn("dst"), 2u);
}

// The rename needs only the right to write the directory.
TEST_F(DirectoryPosixTest, CopyReplacesAReadOnlyOlderCopy) {
  Write("src/f", "new");
  Write("dst/f", "old");
  // An ordinary user could not open this file for writing, so a copy that wrote into it in place
  // would fail.
  ASSERT_EQ(chmod((root_ / "dst/f").c_str(), 0444), 0);
  ASSERT_TRUE(Copy(u"f", u"f").copy.ok());
  EXPECT_EQ(Read("dst/f"), "new");
}

// A hard link between the trees is replaced by a file of its own; the
// source's contents are never written.
TEST_F(DirectoryPosixTest, CopyOverAHardLinkLeavesTheLinkedFileAlone) {
  Write("src/f", "new contents");
  Write("src/other", "precious");
  ASSERT_EQ(link((root_ / "src/other").c_str(), (root_ / "dst/f").c_str()), 0);
  ASSERT_TRUE(Copy(u"f", u"f").copy.ok());
  EXPECT_EQ(Read("dst/f"), "new contents");
  EXPECT_EQ(Read("src/other"), "precious");
}

// Builds a 64 MiB file with 1 MiB of data at the 32 MiB mark and holes on both sides, then
// compares the disk space of the copy with that of the source.
TEST_F(DirectoryPosixTest, CopyKeepsTheHolesOfASparseFile) {
  constexpr off_t kSize = off_t{64} << 20;
  {
    std::ofstream(root_ / "src/sparse", std::ios::binary);
  }
  const int fd = open((root_ / "src/sparse").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string data(1 << 20, 'd');
  // Writing past the end of the empty file leaves the first hole, from 0 to 32 MiB.
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), kSize / 2), static_cast<ssize_t>(data.size()));
  // Extends the file without writing, which makes the second hole, from 33 to 64 MiB.
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  close(fd);
  struct stat source;
  ASSERT_EQ(stat((root_ / "src/sparse").c_str(), &source), 0);
  // st_blocks counts units of 512 bytes, so a file without holes takes at least 131072 of them,
  // and the comparison below would then prove nothing.
  if (source.st_blocks * 512 >= kSize) GTEST_SKIP() << "this file system keeps no holes";
  ASSERT_TRUE(Copy(u"sparse", u"sparse").copy.ok());
  struct stat copy;
  ASSERT_EQ(stat((root_ / "dst/sparse").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_size, kSize);
  // The 1 MiB of data is 2048 blocks. The 16 spare ones (8 KiB) allow for small differences in
  // allocation, far less than a filled hole would take.
  EXPECT_LE(copy.st_blocks, source.st_blocks + 16);
  EXPECT_EQ(Read("dst/sparse").substr(kSize / 2, data.size()), data);
}

TEST_F(DirectoryPosixTest, ProgressIsReportedUpToTheWholeFile) {
  Write("src/big", std::string(20 << 20, 'b'));
  uint64_t last = 0, total = 0;
  const CopyProgress progress = [&](uint64_t done, uint64_t size) {
    // Equal values in a row are allowed, but the count must not go back.
    EXPECT_GE(done, last);
    last = done;
    total = size;
  };
  CopyOptions options;
  // The options hold a pointer to the function, so `progress` has to outlive the copy.
  options.progress = &progress;
  ASSERT_TRUE(dst_->CopyFileFrom(*src_, u"big", u"big", options).copy.ok());
  // Both values start at 0, so these checks also fail if no progress was ever reported.
  EXPECT_EQ(last, 20u << 20);
  EXPECT_EQ(total, 20u << 20);
}

TEST_F(DirectoryPosixTest, RemoveTreeTakesHiddenEntriesAndRemovesLinksWithoutFollowing) {
  fs::create_directories(root_ / "dst/tree/.hidden/deeper");
  fs::create_directories(root_ / "kept");
  Write("kept/precious", "data");
  Write("dst/tree/.hidden/deeper/.dotfile", "x");
  Write("dst/tree/file", "x");
  // Deleting a file takes rights on its directory, not on the file, so one without any permission
  // bits must go too.
  ASSERT_EQ(chmod((root_ / "dst/tree/file").c_str(), 0), 0);
  // If the delete followed this link, kept/precious would be lost.
  fs::create_directory_symlink(root_ / "kept", root_ / "dst/tree/link_to_dir");
  ASSERT_EQ(mkfifo((root_ / "dst/tree/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(dst_->RemoveTree(u"tree", 0, nullptr).ok());
  EXPECT_FALSE(fs::exists(root_ / "dst/tree"));
  EXPECT_EQ(Read("kept/precious"), "data");
}

TEST_F(DirectoryPosixTest, NeitherRemoveTreeNorOpenDirectoryFollowsALink) {
  fs::create_directories(root_ / "kept");
  Write("kept/precious", "data");
  fs::create_directory_symlink(root_ / "kept", root_ / "dst/link");
  EXPECT_FALSE(dst_->RemoveTree(u"link", 0, nullptr).ok());
  std::unique_ptr<Directory> opened;
  // The link leads to a directory, but is itself none, hence ENOTDIR.
  EXPECT_EQ(dst_->OpenDirectory(u"link", 0, &opened).system_code(), static_cast<uint32_t>(ENOTDIR));
  EXPECT_EQ(Read("kept/precious"), "data");
  // The number 0 leaves out the identity check in RemoveFile.
  EXPECT_TRUE(dst_->RemoveFile(u"link", 0).ok());  // the link itself goes
  EXPECT_EQ(Read("kept/precious"), "data");
}

TEST_F(DirectoryPosixTest, ListingReportsKindsAsAttributesWithSizeTimeAndNumber) {
  fs::create_directories(root_ / "src/sub");
  Write("src/file", "12345");
  Write("src/.hidden", "");
  fs::create_symlink("file", root_ / "src/link");
  ASSERT_EQ(mkfifo((root_ / "src/fifo").c_str(), 0600), 0);
  const timespec times[2] = {{0, 0}, {0, 0}};  // 1970-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "src/file").c_str(), times, 0), 0);
  // The handle's first listing reads through the descriptor it holds and leaves that at its end.
  // The second one below therefore goes through a newly opened descriptor.
  std::map<std::u16string, ListedEntry> seen = List(*src_);
  EXPECT_EQ(seen.size(), 5u);  // no "." or ".."
  EXPECT_EQ(seen[u"sub"].attributes, kAttrDirectory);
  EXPECT_EQ(seen[u".hidden"].attributes, kAttrNormal | kAttrHidden);
  // The link's own kind, although its target is a regular file in the same directory.
  EXPECT_EQ(seen[u"link"].attributes, kAttrReparsePoint);
  EXPECT_EQ(seen[u"fifo"].attributes, kAttrDevice);
  EXPECT_EQ(seen[u"file"].attributes, kAttrNormal);
  EXPECT_EQ(seen[u"file"].data.size, 5u);
  // Times count 100-nanosecond steps from 1601-01-01. The Unix epoch lies 11644473600 seconds
  // after that, so a modification time of 0 becomes 116444736000000000.
  EXPECT_EQ(seen[u"file"].data.last_write, 11644473600ull * 10000000);
  struct stat st;
  ASSERT_EQ(stat((root_ / "src/sub").c_str(), &st), 0);
  EXPECT_EQ(seen[u"sub"].number, st.st_ino);
  // A second listing of the same handle sees the same.
  EXPECT_EQ(List(*src_).size(), 5u);
}

// A directory of many reads is examined on helper threads: the entries must
// come in the same order and with the same data as without them.
TEST_F(DirectoryPosixTest, LargeDirectoryListsAlikeWithHelpers) {
  for (int i = 0; i < 6000; ++i) {
    const std::string name = "src/file-with-a-longish-name-" + std::to_string(i);
    // Six directories among the files: numbers 7, 1007, 2007, 3007, 4007 and 5007.
    if (i % 1000 == 7) {
      fs::create_directory(root_ / name);
    } else {
      // Sizes run from 0 to 49, so data matched to the wrong entry would show.
      Write(name, std::string(static_cast<size_t>(i % 50), 'x'));
    }
  }
  // Examines on threads of its own, as the run's workers would.
  class ThreadHelpers : public ListHelpers {
   public:
    // Starts the work at once and returns the function that waits for it. The future sits in a
    // shared_ptr because std::function needs something copyable. The wait function may be called
    // once, as get() uses the future up.
    std::function<void()> Start(std::function<void()> work) override {
      auto done = std::make_shared<std::future<void>>(std::async(std::launch::async, std::move(work)));
      return [done] { done->get(); };
    }
  } threads;
  // Opens a new handle for each run, so both are first listings, and collects into a vector to
  // keep the order of arrival.
  const auto listing = [&](ListHelpers* helpers) {
    std::vector<std::tuple<std::u16string, uint32_t, uint64_t, uint64_t>> entries;
    std::unique_ptr<Directory> dir;
    EXPECT_TRUE(SystemFileSystem().OpenDirectoryPath(Path("src"), &dir).ok());
    EXPECT_TRUE(dir->List([&](const ListedEntry& e) {
                     entries.emplace_back(e.name, e.attributes, e.data.size, e.number);
                   }, ListOptions{helpers}).ok());
    return entries;
  };
  const auto alone = listing(nullptr);
  // Rules out that two empty or cut listings pass as equal.
  ASSERT_EQ(alone.size(), 6000u);
  EXPECT_EQ(listing(&threads), alone);
}

TEST_F(DirectoryPosixTest, OpenDirectoryRefusesAnotherDirectoryPutInPlaceOfTheListedOne) {
  fs::create_directories(root_ / "src/a");
  fs::create_directories(root_ / "src/b");
  const uint64_t listed = List(*src_)[u"a"].number;
  std::unique_ptr<Directory> opened;
  ASSERT_TRUE(src_->OpenDirectory(u"a", listed, &opened).ok());
  // The listed directory is moved aside, not deleted, so its inode number stays taken and cannot
  // turn up again under the old name.
  fs::rename(root_ / "src/a", root_ / "src/a_old");
  fs::rename(root_ / "src/b", root_ / "src/a");
  // The name "a" opens as a directory without trouble. It is refused because its inode is that of
  // the former "b", not the listed number.
  EXPECT_EQ(src_->OpenDirectory(u"a", listed, &opened).finding(), Finding::kChanged);
}

TEST_F(DirectoryPosixTest, TemporaryFilesOnlyAreRemovedAsLeftovers) {
  const std::u16string temporary = MakeTemporaryName(0x0123456789abcdef);
  EXPECT_EQ(temporary, u".tidemirror-0123456789abcdef.tmp");
  EXPECT_TRUE(IsTemporaryName(temporary));
  // Near misses: capital hex digits, too few digits, and the ending without the prefix.
  for (const char16_t* other : {u".tidemirror-0123456789ABCDEF.tmp", u".tidemirror-123.tmp", u"x.tmp"}) {
    EXPECT_FALSE(IsTemporaryName(other));
  }
  Write("dst/" + Utf16ToBytes(temporary), "left");
  Write("dst/keep.tmp", "mine");
  // Fails on its name, before the file is looked at for the mark.
  EXPECT_FALSE(dst_->RemoveTemporaryFile(u"keep.tmp").ok());
  // Without the program's mark, the name alone makes no leftover.
  EXPECT_FALSE(dst_->RemoveTemporaryFile(temporary).ok());
  // Both refusals deleted nothing.
  EXPECT_EQ(EntriesIn("dst"), 2u);
}

TEST_F(DirectoryPosixTest, AncestorsAndProtectedDirectoriesGoByIdentity) {
  std::vector<FileId> above;
  ASSERT_TRUE(AncestorIds(*dst_->native(), &above).ok());
  std::unique_ptr<Directory> root, tmp, parent;
  ASSERT_TRUE(SystemFileSystem().OpenDirectoryPath(u"", &root).ok());  // "/" without its slash
  ASSERT_TRUE(SystemFileSystem().OpenDirectoryPath(BytesToUtf16(root_.string()), &parent).ok());
  // Must stop the test here, since front() and back() of an empty vector are undefined.
  ASSERT_FALSE(above.empty());
  // The list runs upwards: dst's parent comes first and "/" last.
  EXPECT_EQ(above.front(), parent->id());
  EXPECT_EQ(above.back(), root->id());
  EXPECT_TRUE(SystemFileSystem().IsProtectedDirectory(*root));
  EXPECT_FALSE(SystemFileSystem().IsProtectedDirectory(*dst_));
}

TEST(FsPosixPathTest, CommandLineDirectoryTests) {
  // Every spelling and link of a system directory is one (nothing here is
  // written: only what the paths name is compared).
  for (const char16_t* path : {u"", u"/", u"/usr", u"/etc", u"//etc", u"/etc/.", u"/./etc", u"/tmp/../etc",
                               u"/var", u"/home", u"/tmp", u"/proc"}) {
    EXPECT_TRUE(SystemFileSystem().IsSystemFolder(path)) << Utf16ToUtf8(path);
  }
  // A directory below a system one, a name that merely begins like "/var", a relative path and a
  // file.
  for (const char16_t* path : {u"/usr/local", u"/variety", u"usr", u"/etc/passwd"}) {
    EXPECT_FALSE(SystemFileSystem().IsSystemFolder(path)) << Utf16ToUtf8(path);
  }
  EXPECT_TRUE(SystemFileSystem().IsRelativePath(u"Data"));
  EXPECT_FALSE(SystemFileSystem().IsRelativePath(u"/data"));
  EXPECT_FALSE(SystemFileSystem().IsRelativePath(u""));  // "/" once its trailing slash is gone
  EXPECT_TRUE(SystemFileSystem().IsExistingDirectory(u"/tmp"));
  EXPECT_TRUE(SystemFileSystem().IsExistingDirectory(u""));
  EXPECT_FALSE(SystemFileSystem().IsExistingDirectory(u"/proc/self/status"));  // a file
  EXPECT_FALSE(SystemFileSystem().IsExistingDirectory(u"/no/such/dir"));
  EXPECT_FALSE(SystemFileSystem().SameDirectoryText(u"/data", u"/DATA"));  // names are case-sensitive here
}

}  // namespace
}  // namespace tidemirror::platform
